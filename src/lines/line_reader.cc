#include "lines/line_reader.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>

#include "lines/line_rule.h"
#include "runtime/critical_error.h"
#include "runtime/errors.h"

namespace verider {

namespace {

// The next data byte of a file, or none at the end of its data.
std::optional<uint8_t> next_byte(Files& files, FileEntry& entry) {
  if (!entry.data_available) return std::nullopt;
  if (entry.buffer_position == entry.buffer_fill && !refill_buffer(files, entry)) return std::nullopt;
  const uint8_t byte = entry.buffer[entry.buffer_position++];
  if (byte == kCtrlZ && !entry.character_device) {
    // The data of a file ends at its first Ctrl-Z; nothing after it is read.
    --entry.buffer_position;
    entry.data_available = false;
    return std::nullopt;
  }
  return byte;
}

void put_back(FileEntry& entry) { --entry.buffer_position; }

// How many bytes from the buffer position on are plain line bytes: no CR,
// LF, NUL or Ctrl-Z.
size_t plain_run(const FileEntry& entry) {
  static constexpr auto kSpecial = [] {
    std::array<bool, 256> table{};
    for (const uint8_t byte : {kCr, kLf, kNul, kCtrlZ}) table[byte] = true;
    return table;
  }();
  const uint8_t* const begin = entry.buffer.data() + entry.buffer_position;
  const uint8_t* const end = entry.buffer.data() + entry.buffer_fill;
  return static_cast<size_t>(std::find_if(begin, end, [](uint8_t byte) { return kSpecial[byte]; }) - begin);
}

FileEntry& open_entry(Files& files, uint16_t number) {
  FileEntry* entry = number == 0 ? nullptr : files.find(number);
  if (entry == nullptr) raise_error(err::kBadFileNameOrNumber);
  return *entry;
}

// Gathers a line 255 bytes at a time, as the line input does.
class LineBuilder {
 public:
  void store(uint8_t byte) {
    work_[used_++] = byte;
    if (used_ == kWorkArea) append();
  }
  void store(const uint8_t* bytes, size_t count) {
    while (count > 0) {
      const size_t take = std::min(count, kWorkArea - used_);
      std::copy_n(bytes, take, work_.begin() + used_);
      used_ += take;
      bytes += take;
      count -= take;
      if (used_ == kWorkArea) append();
    }
  }
  std::string take() {
    append();
    return std::move(line_);
  }

 private:
  void append() {
    if (line_.size() + used_ > kMaxLine) raise_error(err::kIllegalFunctionCall);
    try {
      line_.append(reinterpret_cast<const char*>(work_.data()), used_);
    } catch (const std::bad_alloc&) {
      raise_error(err::kOutOfStringSpace);
    }
    used_ = 0;
  }

  std::array<uint8_t, kWorkArea> work_{};
  size_t used_ = 0;
  std::string line_;
};

}  // namespace

bool refill_buffer(Files& files, FileEntry& entry) {
  Dos& dos = files.dos();
  const DosResult<uint16_t> got = dos.read(entry.handle, std::span<uint8_t>(entry.buffer.data(), entry.buffer_size));
  if (!got) {
    raise_if_critical(dos, got.failure());
    raise_error(entry.character_device ? err::kDeviceIoError : files.access_denied_error());
  }
  if (got.value() == 0) {
    entry.data_available = false;
    return false;
  }
  entry.buffer_fill = got.value();
  entry.buffer_position = 0;
  return true;
}

FileEntry& input_entry(Files& files, uint16_t number) {
  FileEntry& entry = open_entry(files, number);
  if (entry.is_output()) raise_error(err::kBadFileMode);
  return entry;
}

int16_t end_of_file(Files& files, uint16_t number) {
  FileEntry& entry = input_entry(files, number);
  if (!entry.data_available) return -1;
  if (!next_byte(files, entry)) return -1;
  put_back(entry);
  return 0;
}

void select_input(Files& files, uint16_t number) {
  FileEntry& entry = open_entry(files, number);
  if (entry.is_output()) raise_error(err::kInputPastEnd);
  files.current_input = &entry;
}

void read_line(Files& files, std::string_view /*prompt*/, std::string& destination) {
  if (files.current_input == nullptr) raise_error(err::kBadFileNameOrNumber);
  FileEntry& entry = *files.current_input;
  std::optional<uint8_t> byte = next_byte(files, entry);
  if (!byte) raise_error(err::kInputPastEnd);

  LineBuilder line;
  LineState state;
  bool ended_by_cr = false;
  while (byte) {
    const LineRole role = line_step(state, *byte);
    if (role == LineRole::ends_line) {
      ended_by_cr = true;
      break;
    }
    if (role == LineRole::kept) line.store(*byte);
    // The bytes that need no rule of their own are taken from the buffer in
    // one go; after one of them the rule has nothing to keep.
    if (const size_t run = plain_run(entry); run > 0) {
      line.store(entry.buffer.data() + entry.buffer_position, run);
      entry.buffer_position = static_cast<uint16_t>(entry.buffer_position + run);
      state = {};
    }
    byte = next_byte(files, entry);
  }
  if (ended_by_cr && entry.device_kind == DeviceKind::file) {
    const std::optional<uint8_t> after = next_byte(files, entry);
    if (after && !line_swallows(state, *after)) put_back(entry);
  }
  destination = line.take();
  files.current_input = nullptr;
}

}  // namespace verider
