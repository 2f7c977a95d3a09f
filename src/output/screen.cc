#include "output/screen.h"

#include <algorithm>
#include <span>

namespace verider {

Screen::Screen(Dos& dos, Bios& bios, ScreenOutput output)
    : dos_(dos),
      display_(dos, bios, output == ScreenOutput::display ? CursorRead::now : CursorRead::on_first_use),
      output_(output) {}

uint16_t Screen::screen_column() {
  return output_ == ScreenOutput::display ? display_.column() : static_cast<uint16_t>(output_column_ - 1);
}

void Screen::write(std::string_view bytes) {
  // Writes to standard output are not checked, as DOS does not check them.
  (void)dos_.write(kStdout, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

namespace {

bool is_line_control(uint8_t byte) { return byte >= 0x09 && byte <= 0x0D; }

}  // namespace

void Screen::screen_put(std::string_view text) {
  if (output_ == ScreenOutput::display) {
    display_.put(text);
    return;
  }
  size_t i = 0;
  while (i < text.size()) {
    // A run of bytes without line controls goes out as it is, in one write.
    const size_t end = static_cast<size_t>(
        std::find_if(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                     [](char c) { return is_line_control(static_cast<uint8_t>(c)); }) -
        text.begin());
    if (end > i) {
      write(text.substr(i, end - i));
      output_column_ = static_cast<uint16_t>(output_column_ + (end - i));
      i = end;
      continue;
    }
    const char c = text[i++];
    switch (static_cast<uint8_t>(c)) {
      case 0x0D:
      case 0x0A:
        write(kLineEnd);
        output_column_ = 1;
        break;
      case 0x0B:
      case 0x0C:
        write(std::string_view(&c, 1));
        output_column_ = 1;
        break;
      default:  // 09h: the column moves on to the next tab stop
        write(std::string_view(&c, 1));
        output_column_ = static_cast<uint16_t>(((output_column_ - 1) / 8 + 1) * 8 + 1);
        break;
    }
  }
}

void Screen::screen_new_line() { screen_put("\r"); }

void Screen::screen_put_lines(std::string_view lines) {
  if (output_ == ScreenOutput::display) {
    while (!lines.empty()) {
      screen_put(take_line(lines));
      screen_new_line();
    }
    return;
  }
  // Redirected, such lines and their line ends are the bytes as they stand.
  write(lines);
  output_column_ = 1;
}

}  // namespace verider
