#include "lines/line_scan.h"

#include <algorithm>
#include <cstring>

#include "lines/line_reader.h"
#include "runtime/errors.h"

namespace verider {

namespace {

// The line input gathers a line in work areas of 255 bytes and fails at the
// first full one that no longer fits; a last, partly filled one is tested
// when the line is complete.
constexpr size_t kFailingCount = (kMaxLine / kWorkArea + 1) * kWorkArea;

// How many NULs stand at the start of data: a hole in a sparse file is a
// run of them, passed over eight at a time.
size_t nul_run(const uint8_t* data, size_t size) {
  size_t count = 0;
  uint64_t word = 0;
  while (size - count >= 8 && (std::memcpy(&word, data + count, 8), word == 0)) count += 8;
  while (count < size && data[count] == kNul) ++count;
  return count;
}

// Whether `needle` may stand at data[at], NULs between its bytes not
// counting (they are not part of the line): it does, or the data ends before
// it could be told.
bool needle_may_be_at(const uint8_t* data, size_t at, size_t size, std::string_view needle) {
  size_t matched = 0;
  for (size_t i = at; i < size; ++i) {
    if (data[i] == kNul) continue;
    if (data[i] != static_cast<uint8_t>(needle[matched])) return false;
    if (++matched == needle.size()) return true;
  }
  return true;
}

// What a step that a pass stopped at holds, looked at byte by byte.
struct Closer {
  enum class Kind { nothing, line, data_end } kind;
  size_t at;
};

// Goes through the step at `at` by the line rule, keeping `track`: the
// first place where the line being read holds the stop byte or may hold the
// needle, or would grow past the longest line (the line input counts it
// from there), or where the data ends at a Ctrl-Z.
Closer look_closer(const uint8_t* data, size_t size, size_t at, const LineProbe& probe, LineTrack& track) {
  const auto longest = static_cast<int64_t>(kMaxLine);
  const size_t end = std::min(at + kPassStep, size);
  for (size_t i = at; i < end; ++i) {
    const uint8_t b = data[i];
    const auto length = static_cast<int64_t>(i) - track.start;
    if (b == kCtrlZ) return {length > longest ? Closer::Kind::line : Closer::Kind::data_end, i};
    if (b == probe.stop || (b == probe.first && needle_may_be_at(data, i, size, probe.needle))) {
      return {Closer::Kind::line, i};
    }
    // The track stays before the byte where the line input takes over.
    const bool ends = line_ends_at(track.state, b);
    if (ends || line_swallows(track.state, b)) {
      if (ends && length > longest) return {Closer::Kind::line, i};
      track.start = static_cast<int64_t>(i) + 1;
    } else if (length + 1 > longest) {
      return {Closer::Kind::line, i};
    }
    line_advance(track.state, b);
  }
  return {Closer::Kind::nothing, end};
}

void append_without_nuls(std::string& line, const uint8_t* bytes, size_t count) {
  const size_t before = line.size();
  line.append(reinterpret_cast<const char*>(bytes), count);
  line.erase(std::remove(line.begin() + static_cast<std::ptrdiff_t>(before), line.end(), '\0'), line.end());
}

}  // namespace

LineScanner::LineScanner(Files& files, uint16_t number)
    : files_(files), number_(number), entry_(input_entry(files, number)), way_(way_in_use()) {
  line_.reserve(kFailingCount);
}

uint8_t* LineScanner::held() {
  if (!held_) held_.reset(new uint8_t[kMaxLine + 2 * kPassStep]);
  return held_.get();
}

void LineScanner::take_through(size_t count) {
  if (count <= taken_) return;
  files_.dos().take_reads(entry_.handle, entry_.buffer_size, count - taken_);
  taken_ = count;
}

void LineScanner::settle_at(size_t at) {
  if (!in_view()) {
    entry_.buffer_position = static_cast<uint16_t>(at);
    return;
  }
  const size_t size = entry_.buffer_size;
  const size_t block = at < view_.size() ? at / size : at / size - 1;
  take_through(block + 1);
  std::memcpy(entry_.buffer.data(), view_.data() + block * size, size);
  entry_.buffer_fill = static_cast<uint16_t>(size);
  entry_.buffer_position = static_cast<uint16_t>(at - block * size);
  view_ = {};
}

bool LineScanner::next_stretch(bool line_start) {
  if (in_view()) {
    take_through(view_.size() / entry_.buffer_size);
    view_ = {};
    entry_.buffer_position = entry_.buffer_fill;
  }
  if (!entry_.data_available) return false;
  view_ = files_.dos().read_view(entry_.handle, entry_.buffer_size);
  if (in_view()) {
    taken_ = at_ = 0;
    return true;
  }
  // The line input reads the next block here; at the start of a line the
  // end-of-file test reads it first.
  return !line_start && refill_buffer(files_, entry_);
}

void LineScanner::hold(LineTrack& track) {
  const size_t size = stretch_size();
  // What is held belongs to the line that began before these bytes.
  if (track.start >= 0) held_size_ = 0;
  const size_t from = track.start > 0 ? static_cast<size_t>(track.start) : 0;
  std::memcpy(held() + held_size_, stretch() + from, size - from);
  held_size_ += size - from;
  track.start -= static_cast<int64_t>(size);
}

void LineScanner::hand_over(size_t at, const LineTrack& track) {
  line_.clear();
  if (track.start < 0) append_without_nuls(line_, held_.get(), held_size_);
  const size_t from = track.start > 0 ? static_cast<size_t>(track.start) : 0;
  append_without_nuls(line_, stretch() + from, at - from);
  settle_at(at);
  segment_ = begin_ = entry_.buffer_position;
  line_feed_before_ = track.state.kept_lf;
}

bool LineScanner::at_end() {
  // Inside a line a data byte is left: the test before it found one.
  if (in_line_) return false;
  settle_at(stretch_at());
  return end_of_file(files_, number_) != 0;
}

std::string_view LineScanner::read_line() {
  if (in_line_) {
    in_line_ = false;
    return finish_line();
  }
  if (!entry_.is_disk_file()) {
    // A device gives one byte per read and Ctrl-Z is data there: the line
    // input itself serves.
    select_input(files_, number_);
    verider::read_line(files_, "", line_);
    return line_;
  }
  settle_at(stretch_at());
  if (end_of_file(files_, number_) != 0) raise_error(err::kInputPastEnd);
  begin_line();
  return finish_line();
}

std::optional<std::string_view> LineScanner::next_line_with(std::string_view needle, uint8_t stop) {
  if (in_line_ || !entry_.is_disk_file()) return std::nullopt;
  const LineProbe probe(needle, stop);
  LineTrack track{static_cast<int64_t>(stretch_at()), {}};
  for (;;) {
    const uint8_t* const data = stretch();
    const size_t size = stretch_size();
    size_t at = stretch_at();
    while (at < size) {
      at = way_.pass_lines(data, size, at, probe, kMaxLine, track);
      if (at == size) break;
      const Closer closer = look_closer(data, size, at, probe, track);
      switch (closer.kind) {
        case Closer::Kind::nothing: at = closer.at; continue;
        case Closer::Kind::data_end:
          settle_at(closer.at);
          entry_.data_available = false;
          return std::nullopt;
        case Closer::Kind::line:
          hand_over(closer.at, track);
          return finish_line();
      }
    }
    const bool line_start = track.start == static_cast<int64_t>(size) && !track.state.ending_cr;
    if (line_start) {
      track.start = 0;
    } else {
      hold(track);
    }
    set_stretch_at(size);
    if (!next_stretch(line_start)) return std::nullopt;
  }
}

std::string_view LineScanner::plain_lines(uint8_t stop, size_t shorter_than) {
  plain_size_ = 0;
  if (in_line_ || !entry_.is_disk_file() || !entry_.data_available) return {};
  if (stretch_at() == stretch_size() && !next_stretch(true)) return {};
  const uint8_t* const data = stretch();
  const size_t at = stretch_at();
  const size_t end = way_.pass_plain(data, stretch_size(), at, stop, shorter_than);
  if (end == at) return plain_line_across(at, stop, shorter_than);
  plain_size_ = end - at;
  plain_origin_ = -static_cast<int64_t>(at);
  set_stretch_at(end);
  return {reinterpret_cast<const char*>(data) + at, end - at};
}

std::string_view LineScanner::plain_line_across(size_t at, uint8_t stop, size_t shorter_than) {
  static const ByteSet kLineBytes{kCr, kLf, kNul, kCtrlZ};
  const uint8_t* const data = stretch();
  const size_t size = stretch_size();
  const size_t first = at + way_.find_any(data + at, size - at, kLineBytes);
  const bool cr_last = first + 1 == size && data[first] == kCr;
  if ((first != size && !cr_last) || first - at >= shorter_than || std::memchr(data + at, stop, size - at) != nullptr) {
    return {};
  }
  // The line's bytes so far are kept, and the bytes being read are left
  // behind as the line input leaves them: the CR that may end the line is
  // still to be read.
  std::memcpy(held(), data + at, first - at);
  held_size_ = first - at;
  settle_at(first);
  const size_t rest = entry_.buffer_fill - entry_.buffer_position;
  view_ = files_.dos().read_view(entry_.handle, entry_.buffer_size);
  taken_ = at_ = 0;
  size_t end = 0;
  if (in_view()) {
    // The line ends plainly in the view: a LF after the CR left, or its own CR LF.
    const size_t found = cr_last ? 0 : way_.find_any(view_.data(), view_.size(), kLineBytes);
    const size_t lf = cr_last ? 0 : found + 1;
    const bool plain = (cr_last || (found < view_.size() && view_[found] == kCr)) && lf < view_.size() &&
                       view_[lf] == kLf && held_size_ + lf - (cr_last ? 0 : 1) < shorter_than &&
                       std::memchr(view_.data(), stop, lf) == nullptr;
    if (plain) end = lf + 1;
  }
  if (end == 0) {
    // read_line reads on from the CR left or the end of the buffer.
    view_ = {};
    line_.assign(reinterpret_cast<const char*>(held_.get()), held_size_);
    segment_ = begin_ = entry_.buffer_position;
    line_feed_before_ = false;
    in_line_ = true;
    return {};
  }
  std::memcpy(held_.get() + held_size_, entry_.buffer.data() + entry_.buffer_position, rest);
  std::memcpy(held_.get() + held_size_ + rest, view_.data(), end);
  const size_t before = held_size_ + rest;
  held_size_ = before + end;
  at_ = end;
  plain_size_ = held_size_;
  plain_origin_ = static_cast<int64_t>(before);
  return {reinterpret_cast<const char*>(held_.get()), held_size_};
}

size_t LineScanner::next_read() const {
  if (!in_view()) return std::string_view::npos;
  const int64_t next = static_cast<int64_t>(taken_ * entry_.buffer_size) + plain_origin_;
  return next < static_cast<int64_t>(plain_size_) ? static_cast<size_t>(next) : std::string_view::npos;
}

void LineScanner::take_read() { take_through(taken_ + 1); }

bool LineScanner::after_line_end(size_t position) {
  FileEntry& e = entry_;
  e.buffer_position = static_cast<uint16_t>(position);
  if (position == e.buffer_fill) {
    if (!refill_buffer(files_, e)) return false;
    position = 0;
  }
  if (line_swallows(LineState{.ending_cr = true}, e.buffer[position])) {
    e.buffer_position = static_cast<uint16_t>(position + 1);
  } else if (e.buffer[position] == kCtrlZ) {
    e.data_available = false;
  }
  return true;
}

void LineScanner::begin_line() {
  line_.clear();
  segment_ = begin_ = entry_.buffer_position;
  line_feed_before_ = false;
}

bool LineScanner::follows_line_feed(const uint8_t* block, size_t position) const {
  return position > begin_ ? block[position - 1] == kLf : line_feed_before_;
}

void LineScanner::keep(size_t position) {
  line_.append(reinterpret_cast<const char*>(entry_.buffer.data()) + segment_, position - segment_);
  segment_ = position;
}

std::string_view LineScanner::complete(size_t end) {
  if (stored(end) > kMaxLine) raise_error(err::kIllegalFunctionCall);
  const char* bytes = reinterpret_cast<const char*>(entry_.buffer.data());
  // With line_ empty the line's bytes are all in the buffer.
  if (line_.empty()) return {bytes + segment_, end - segment_};
  line_.append(bytes + segment_, end - segment_);
  return line_;
}

// The rest of the line from the buffer position, by the rules of read_line.
std::string_view LineScanner::finish_line() {
  static const ByteSet kRuleBytes{kCr, kNul, kCtrlZ};
  FileEntry& e = entry_;
  const uint8_t* const buffer = e.buffer.data();
  size_t position = e.buffer_position;
  for (;;) {
    const size_t fill = e.buffer_fill;
    position += way_.find_any(buffer + position, fill - position, kRuleBytes);
    // Every byte before the position is stored by now.
    if (stored(position) >= kFailingCount) raise_error(err::kIllegalFunctionCall);
    if (position == fill) {
      keep(position);
      if (position > begin_) line_feed_before_ = buffer[position - 1] == kLf;
      e.buffer_position = static_cast<uint16_t>(position);
      if (!e.data_available || !refill_buffer(files_, e)) return complete(segment_);
      position = segment_ = begin_ = 0;
      continue;
    }
    const uint8_t byte = buffer[position];
    if (byte == kNul) {
      keep(position);
      position += nul_run(buffer + position, fill - position);
      segment_ = position;
      continue;
    }
    if (byte == kCtrlZ) {
      e.data_available = false;
      e.buffer_position = static_cast<uint16_t>(position);
      return complete(position);
    }
    if (!line_ends_at(LineState{.kept_lf = follows_line_feed(buffer, position)}, kCr)) {
      ++position;  // a CR after a LF kept in the line belongs to it
      continue;
    }
    // The CR ends the line. Its bytes are kept before the next block is read
    // to look for a LF after it.
    if (position + 1 == fill) keep(position);
    after_line_end(position + 1);
    return complete(position);
  }
}

}  // namespace verider
