#include "output/print.h"

#include <algorithm>
#include <cstring>
#include <span>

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

void Printer::copy_lines(uint16_t number, std::string_view lines) {
  select_output(number);
  FileEntry& entry = *channel_;
  channel_ = nullptr;
  if (!entry.is_disk_file()) {
    // A device has rules of its own for each statement.
    while (!lines.empty()) {
      const std::string_view line = take_line(lines);
      select_output(number);
      print_text(line, Ending::end_line);
      print_text(line, Ending::end_line);
    }
    return;
  }
  size_t shown = 0;
  size_t done = 0;
  while (lines.size() - done > static_cast<size_t>(entry.buffer_size - entry.buffer_position)) {
    // The lines that fit the buffer go in as they stand. The line that
    // overfills it writes the buffer out, which may fail: by then the screen
    // shows the lines before it.
    const size_t room = entry.buffer_size - entry.buffer_position;
    const auto* last_end = static_cast<const char*>(::memrchr(lines.data() + done, '\n', room));
    const size_t fitting = last_end == nullptr ? 0 : static_cast<size_t>(last_end - (lines.data() + done)) + 1;
    buffered_write(entry, lines.substr(done, fitting));
    done += fitting;
    echo_lines(lines.substr(shown, done - shown));
    shown = done;
    const size_t end = lines.find('\r', done);
    buffered_write(entry, lines.substr(done, end - done));
    buffered_write(entry, kLineEnd);
    done = end + kLineEnd.size();
  }
  buffered_write(entry, lines.substr(done));
  echo_lines(lines.substr(shown));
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
