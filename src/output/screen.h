#pragma once
// The screen: the destination of every print statement without a file. With
// standard output redirected, bytes go to standard output with their line
// ends made CR LF; at a terminal the same bytes go there for now.

#include <cstdint>
#include <string_view>

#include "platform/bios.h"
#include "platform/dos.h"

namespace verider {

class Screen {
 public:
  Screen(Dos& dos, VideoState video);

  /// Shows each byte of the text in order.
  void screen_put(std::string_view text);
  /// The screen's line end.
  void screen_new_line();
  /// The width and 0-based column that the fit rule of the print statement uses.
  uint16_t screen_width() const { return width_; }
  uint16_t screen_column() const { return output_column_ - 1; }

  // The display itself, for the device SCRN:.
  /// Shows each byte of the text by the display's rules (for now as the screen does).
  void display_put(std::string_view text) { screen_put(text); }
  /// The display's new line (for now the screen's line end).
  void display_new_line() { screen_new_line(); }
  /// The display's cursor column minus 1 (for now the screen's column).
  uint16_t display_column() const { return screen_column(); }

 private:
  void write(std::string_view bytes);

  Dos& dos_;
  uint16_t width_;
  uint16_t output_column_ = 1;
};

}  // namespace verider
