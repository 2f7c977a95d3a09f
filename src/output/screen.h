#pragma once
// The screen: the destination of every print statement without a file, and
// the display behind the device SCRN. With standard output redirected (or a
// console that cannot show the display) the print statement's bytes go to
// standard output with their line ends made CR LF; otherwise they are shown
// on the display.

#include <cstdint>
#include <string_view>

#include "output/display.h"
#include "output/line_end.h"
#include "platform/bios.h"
#include "platform/dos.h"

namespace verider {

/// The first of `lines` (lines each ending in CR LF and holding no other CR
/// or LF) without its CR LF, taken off `lines`.
inline std::string_view take_line(std::string_view& lines) {
  const std::string_view line = lines.substr(0, lines.find('\r'));
  lines.remove_prefix(line.size() + kLineEnd.size());
  return line;
}

/// Where the print statement's screen output goes.
enum class ScreenOutput { display, redirected };

class Screen {
 public:
  /// Start-up: reads the display state. With redirected output the display
  /// is left alone unless the device SCRN uses it; its cursor is read then.
  Screen(Dos& dos, Bios& bios, ScreenOutput output);

  /// Shows each byte of the text in order.
  void screen_put(std::string_view text);
  /// The screen's line end.
  void screen_new_line();
  /// Each line of `lines` (each ending in CR LF and holding no other CR or
  /// LF) as screen_put of the line and then screen_new_line.
  void screen_put_lines(std::string_view lines);
  /// The width and 0-based column that the fit rule of the print statement uses.
  uint16_t screen_width() const { return display_.width(); }
  uint16_t screen_column();

  /// The display itself, whatever the redirection (the device SCRN): the
  /// bytes by the display's rules, its new line, and its cursor column
  /// minus 1.
  void display_put(std::string_view text) { display_.put(text); }
  void display_new_line() { display_.new_line(); }
  uint16_t display_column() { return display_.column(); }

  /// The end of the run: the display given back when it was written to.
  void give_back() { display_.give_back(); }

 private:
  void write(std::string_view bytes);

  Dos& dos_;
  Display display_;
  ScreenOutput output_;
  uint16_t output_column_ = 1;
};

}  // namespace verider
