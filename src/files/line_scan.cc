#include "files/line_scan.h"

#include <algorithm>
#include <cstring>

#include "files/line_reader.h"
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

enum class Match { absent, present, undecided };

// Whether `needle` stands at data[at], NULs between its bytes not counting
// (they are not part of the line); undecided when the data ends first.
Match needle_at(const uint8_t* data, size_t at, size_t size, std::string_view needle) {
  size_t matched = 0;
  for (size_t i = at; i < size; ++i) {
    if (data[i] == kNul) continue;
    if (data[i] != static_cast<uint8_t>(needle[matched])) return Match::absent;
    if (++matched == needle.size()) return Match::present;
  }
  return Match::undecided;
}

// The length of the whole lines at the start of data[0, size) that end in CR
// LF and hold no byte of `ruled`. `rest_plain` tells whether the bytes after
// them are the plain start of one more line.
size_t plain_prefix(const uint8_t* data, size_t size, const ByteSet& ruled, bool& rest_plain) {
  const size_t first = find_unpaired(data, size, ruled);
  rest_plain = first == size;
  // Before the first byte out of place every LF ends a CR LF pair.
  const auto* last_end = static_cast<const uint8_t*>(::memrchr(data, kLf, first));
  return last_end == nullptr ? 0 : static_cast<size_t>(last_end - data) + 1;
}

}  // namespace

LineScanner::LineScanner(Files& files, uint16_t number)
    : files_(files), number_(number), entry_(input_entry(files, number)) {
  line_.reserve(kFailingCount);
}

bool LineScanner::at_end() {
  leave_plain_lines();
  // Inside a line a data byte is left: the test before it found one.
  if (in_line_) return false;
  return end_of_file(files_, number_) != 0;
}

std::string_view LineScanner::read_line() {
  leave_plain_lines();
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
  if (end_of_file(files_, number_) != 0) raise_error(err::kInputPastEnd);
  begin_line();
  return finish_line();
}

std::optional<std::string_view> LineScanner::next_line_with(std::string_view needle, uint8_t stop) {
  leave_plain_lines();
  if (in_line_ || !entry_.is_disk_file()) return std::nullopt;
  const ByteSet watch{kCr, kCtrlZ, stop, static_cast<uint8_t>(needle.front())};
  const ByteSet rare{kCtrlZ, stop, static_cast<uint8_t>(needle.front())};
  FileEntry& e = entry_;
  const uint8_t* const buffer = e.buffer.data();
  while (e.data_available && e.buffer_position < e.buffer_fill && buffer[e.buffer_position] != kCtrlZ) {
    // Whole lines before the first byte that may matter are passed in one
    // step, when the last CR before it surely ends a line: a CR that follows
    // a LF might belong to its line.
    const size_t start = e.buffer_position;
    const size_t fill = e.buffer_fill;
    const size_t first = start + find_any(buffer + start, fill - start, rare);
    const auto* cr = static_cast<const uint8_t*>(::memrchr(buffer + start, kCr, first - start));
    if (cr != nullptr && (cr == buffer + start || cr[-1] != kLf)) {
      if (!after_line_end(static_cast<size_t>(cr - buffer) + 1)) break;
      continue;
    }
    begin_line();
    if (pass_line(watch, needle, stop)) return finish_line();
  }
  return std::nullopt;
}

bool LineScanner::after_line_end(size_t position) {
  FileEntry& e = entry_;
  e.buffer_position = position;
  if (position == e.buffer_fill) {
    if (!refill_buffer(files_, e)) return false;
    position = 0;
  }
  if (e.buffer[position] == kLf) {
    e.buffer_position = position + 1;
  } else if (e.buffer[position] == kCtrlZ) {
    e.data_available = false;
  }
  return true;
}

std::string_view LineScanner::plain_lines(uint8_t stop) {
  FileEntry& e = entry_;
  const uint8_t* const block = block_ != nullptr ? block_ : e.buffer.data();
  const char* const bytes = reinterpret_cast<const char*>(block);
  const size_t start = e.buffer_position;
  const size_t fill = e.buffer_fill;
  if (in_line_ || !e.is_disk_file() || !e.data_available || start == fill) return {bytes + start, 0};
  const ByteSet ruled{kNul, kCtrlZ, stop};
  // The scan that gave the lines before this position has looked at what
  // follows them already.
  bool rest_plain = plain_rest_at_ == start;
  plain_rest_at_ = kUnknown;
  if (!rest_plain) {
    const size_t length = plain_prefix(block + start, fill - start, ruled, rest_plain);
    e.buffer_position = start + length;
    if (length > 0 && rest_plain) plain_rest_at_ = start + length;
    if (length > 0 || !rest_plain) return {bytes + start, length};
  }

  // A line that is plain as far as this block goes on in the next one. It is
  // given with its CR LF and the whole plain lines after it in that block,
  // when it ends as plainly there; otherwise read_line finishes it. The next
  // block is read in right behind the line's start, which keeps the lines
  // in one piece without copying them; the entry's buffer gets the block
  // back when another way of reading takes over.
  if (!plain_) plain_.reset(new uint8_t[2 * e.buffer_size]);
  const size_t partial = fill - start;
  std::memmove(plain_.get(), block + start, partial);
  e.buffer_position = fill;
  uint8_t* const next = plain_.get() + partial;
  if (!refill_buffer(files_, e, next)) {
    block_ = nullptr;
    continue_line(plain_.get(), partial, fill);
    return {};
  }
  block_ = next;
  const size_t rest = plain_prefix(next, e.buffer_fill, ruled, rest_plain);
  if (rest == 0) {
    continue_line(plain_.get(), partial, 0);
    return {};
  }
  if (rest_plain) plain_rest_at_ = rest;
  e.buffer_position = rest;
  return {reinterpret_cast<const char*>(plain_.get()), partial + rest};
}

void LineScanner::leave_plain_lines() {
  plain_rest_at_ = kUnknown;
  if (block_ == nullptr) return;
  std::memcpy(entry_.buffer.data(), block_, entry_.buffer_fill);
  block_ = nullptr;
}

void LineScanner::continue_line(const uint8_t* stored, size_t count, size_t position) {
  line_.assign(reinterpret_cast<const char*>(stored), count);
  segment_ = begin_ = position;
  line_feed_before_ = false;
  in_line_ = true;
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

void LineScanner::keep_without_nuls(size_t position) {
  keep(position);
  line_.erase(std::remove(line_.begin(), line_.end(), '\0'), line_.end());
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
    position += find_any(buffer + position, fill - position, kRuleBytes);
    // Every byte before the position is stored by now.
    if (stored(position) >= kFailingCount) raise_error(err::kIllegalFunctionCall);
    if (position == fill) {
      keep(position);
      line_feed_before_ = buffer[position - 1] == kLf;
      e.buffer_position = position;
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
      e.buffer_position = position;
      return complete(position);
    }
    if (follows_line_feed(buffer, position)) {
      ++position;  // a CR after a LF is part of the line
      continue;
    }
    // The CR ends the line. Its bytes are kept before the next block is read
    // to look for a LF after it.
    if (position + 1 == fill) keep(position);
    after_line_end(position + 1);
    return complete(position);
  }
}

// Reads through the line that starts at the buffer position. Returns false
// when the line has been read to its end and need not be seen; true when it
// holds the stop byte, may hold the needle or is long enough that its stored
// bytes must be counted, with the scanner inside the line for finish_line.
// The bytes of a line that goes on past its block are kept, NULs and all, in
// case it is handed over; from its third block on they are read in behind
// those kept instead of into the buffer, and come back to the buffer where
// the line ends.
bool LineScanner::pass_line(const ByteSet& watch, std::string_view needle, uint8_t stop) {
  FileEntry& e = entry_;
  uint8_t* const buffer = e.buffer.data();
  const uint8_t* block = buffer;
  size_t position = e.buffer_position;
  held_size_ = 0;
  bool crossed = false;
  for (;;) {
    const size_t fill = e.buffer_fill;
    const size_t next = position + find_any(block + position, fill - position, watch);
    // NULs are passed over: a line that stays within the longest line with
    // them counted cannot fail.
    if (held_size_ + next - begin_ > kMaxLine) return hand_over(block, position);
    position = next;
    if (position == fill) {
      if (!held_) held_.reset(new uint8_t[kMaxLine + e.buffer_size]);
      if (block == buffer) std::memcpy(held_.get() + held_size_, buffer + segment_, fill - segment_);
      held_size_ += fill - segment_;
      line_feed_before_ = block[position - 1] == kLf;
      e.buffer_position = position;
      uint8_t* const into = crossed ? held_.get() + held_size_ : buffer;
      crossed = true;
      if (!refill_buffer(files_, e, into)) return false;
      block = into;
      position = segment_ = begin_ = 0;
      continue;
    }
    const uint8_t byte = block[position];
    // Asked before the byte is tested: the pass runs fewer instructions so.
    const bool after_line_feed = follows_line_feed(block, position);
    if (byte == kCr && after_line_feed) {
      ++position;
      continue;
    }
    if (byte == kCr || byte == kCtrlZ) {
      if (block != buffer) std::memcpy(buffer, block, fill);
      if (byte == kCr) {
        after_line_end(position + 1);
      } else {
        e.data_available = false;
        e.buffer_position = position;
      }
      return false;
    }
    if (byte == stop || needle_at(block, position, fill, needle) != Match::absent) return hand_over(block, position);
    ++position;
  }
}

bool LineScanner::hand_over(const uint8_t* block, size_t position) {
  FileEntry& e = entry_;
  // The bytes kept before this block, and the block put back in the buffer
  // when it was read in behind them.
  if (held_size_ > 0) line_.assign(reinterpret_cast<const char*>(held_.get()), held_size_);
  if (block != e.buffer.data()) std::memcpy(e.buffer.data(), block, e.buffer_fill);
  keep_without_nuls(position);
  e.buffer_position = position;
  return true;
}

}  // namespace verider
