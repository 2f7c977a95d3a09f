#include "output/print.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "lines/line_scan.h"
#include "output/line_end.h"
#include "runtime/errors.h"

namespace verider {

Printer::Printer(Files& files, Screen& screen) : files_(files), screen_(screen), devices_(files, screen) {}

void Printer::select_output(uint16_t number) {
  FileEntry* entry = number == 0 ? nullptr : files_.find(number);
  if (entry == nullptr) raise_error(err::kBadFileNameOrNumber);
  if (entry->mode == file_mode::kInput) raise_error(err::kBadFileMode);
  channel_ = entry;
}

std::optional<FitPlace> Printer::fit_place() const {
  if (channel_ == nullptr) return FitPlace{screen_.screen_width(), screen_.screen_column()};
  if (channel_->device_kind == DeviceKind::file) return std::nullopt;
  return devices_.fit_place(*channel_);
}

void Printer::print_text(std::string_view text, Ending ending) {
  if (const std::optional<FitPlace> place = fit_place()) {
    // A text that does not fit the rest of the line starts a new one, unless
    // the line is still empty.
    const bool fits = text.size() < 256 && place->column <= place->width &&
                      text.size() <= static_cast<size_t>(place->width - place->column);
    if (!fits && place->column != 0) write_line_end(channel_);
  }
  write(text);
  if (ending == Ending::keep_line) return;
  FileEntry* entry = channel_;
  channel_ = nullptr;
  write_line_end(entry);
  if (entry != nullptr && entry->device_kind == DeviceKind::file && entry->character_device) {
    files_.flush_buffer(*entry, WriteOut::print_statement);
  }
}

void Printer::copy_lines(uint16_t number, std::string_view lines, LineScanner& source) {
  select_output(number);
  FileEntry& entry = *channel_;
  channel_ = nullptr;
  constexpr size_t kNone = std::string_view::npos;
  if (!entry.is_disk_file() || entry.buffer_size < kDefaultBufferSize) {
    // A device has rules of its own for each statement, and a line as long
    // as a smaller buffer may go out past it.
    for (std::string_view rest = lines; !rest.empty();) {
      const std::string_view line = take_line(rest);
      while (source.next_read() < lines.size() - rest.size()) source.take_read();
      select_output(number);
      print_text(line, Ending::end_line);
      print_text(line, Ending::end_line);
    }
    return;
  }
  // The statements' DOS calls in their order: a read is made while the line
  // holding its first byte is read, a write-out while the line holding the
  // byte that finds the buffer full is printed, and each line is shown after
  // its print. Between two such calls the lines go in as they stand. Each
  // line is shorter than the buffer, so that a write-out takes the buffer
  // whole.
  size_t filed = 0;  // the bytes before it are in the file or its buffer
  size_t shown = 0;  // the lines before it are shown
  size_t floor = 0;  // no call to come stands in a line before this one's
  const auto line_start = [&](size_t at) {
    if (at == kNone) return kNone;
    const auto* lf = static_cast<const char*>(::memrchr(lines.data() + floor, '\n', at - floor));
    return lf == nullptr ? floor : static_cast<size_t>(lf - lines.data()) + 1;
  };
  const auto show = [&](size_t until) {
    if (until > shown) echo_lines(lines.substr(shown, until - shown));
    shown = until;
  };
  const auto next_write = [&] {
    const size_t full = filed + entry.buffer_size - entry.buffer_position;
    return full < lines.size() ? full : kNone;
  };
  size_t read = source.next_read();
  size_t read_line = line_start(read);
  size_t write = next_write();
  size_t write_line = line_start(write);
  while (read != kNone || write != kNone) {
    if (read_line <= write_line) {
      buffered_write(entry, lines.substr(filed, read_line - filed));
      filed = floor = read_line;
      show(read_line);
      source.take_read();
      read = source.next_read();
      read_line = line_start(read);
      continue;
    }
    show(write_line);
    floor = write_line;
    const std::string_view block = lines.substr(filed, write - filed);
    if (entry.buffer_position == 0) {
      files_.write_out(entry, std::span(reinterpret_cast<const uint8_t*>(block.data()), block.size()),
                       WriteOut::print_statement);
    } else {
      buffered_write(entry, block);
      files_.flush_buffer(entry, WriteOut::print_statement);
    }
    filed = write;
    write = next_write();
    write_line = line_start(write);
  }
  buffered_write(entry, lines.substr(filed));
  show(lines.size());
}

void Printer::echo_lines(std::string_view lines) {
  // Only at the start of a screen line can the fit rule add nothing.
  while (!lines.empty() && screen_.screen_column() != 0) print_text(take_line(lines), Ending::end_line);
  if (!lines.empty()) screen_.screen_put_lines(lines);
}

void Printer::sound_signal() { files_.dos().console_output(0x07); }

void Printer::write(std::string_view bytes) {
  if (channel_ == nullptr) {
    screen_.screen_put(bytes);
  } else if (channel_->device_kind == DeviceKind::file) {
    buffered_write(*channel_, bytes);
  } else {
    devices_.put(*channel_, bytes);
  }
}

void Printer::write_line_end(FileEntry* entry) {
  if (entry == nullptr) {
    screen_.screen_new_line();
  } else if (entry->device_kind == DeviceKind::file) {
    buffered_write(*entry, kLineEnd);
  } else {
    devices_.line_end(*entry);
  }
}

void Printer::buffered_write(FileEntry& entry, std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t i = 0;
  while (i < bytes.size()) {
    if (entry.buffer_position == entry.buffer_size) {
      files_.flush_buffer(entry, WriteOut::print_statement);
      // What is left of a long text goes out in one write, past the buffer.
      const size_t left = bytes.size() - i;
      if (!entry.character_device && left >= entry.buffer_size) {
        files_.write_checked(entry, std::span<const uint8_t>(data + i, left), WriteOut::print_statement);
        return;
      }
    }
    if (entry.character_device) {
      // A DOS device takes no Ctrl-Z.
      if (data[i] != 0x1A) entry.buffer[entry.buffer_position++] = data[i];
      ++i;
      continue;
    }
    const size_t room = entry.buffer_size - entry.buffer_position;
    const size_t take = std::min(room, bytes.size() - i);
    std::copy_n(data + i, take, entry.buffer.begin() + entry.buffer_position);
    entry.buffer_position = static_cast<uint16_t>(entry.buffer_position + take);
    i += take;
  }
}

}  // namespace verider
