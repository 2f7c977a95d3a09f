#pragma once
// The PC text display as the program drives it: a screen of W columns and
// H rows, a text window of rows 1 to H - 1 that scrolls, a cursor, and the
// control bytes with a meaning of their own. Characters go into the display
// memory and the cursor into the BIOS's record, so that DOS's own console
// output goes on where the display stops and the other way round.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/bios.h"
#include "platform/dos.h"

namespace verider {

/// When the start-up reads the cursor: at once, or when the display is first
/// used (for a display that only the device SCRN may ever use).
enum class CursorRead { now, on_first_use };

class Display {
 public:
  /// Start-up: reads the video mode, the rows and the adapter, and keeps the
  /// mode when it is a text mode of 40 or 80 columns with 25 rows (43 on an
  /// EGA or VGA, 50 on a VGA); any other state is replaced by the 25-row
  /// text mode at the first output. Nothing on the screen changes here.
  Display(Dos& dos, Bios& bios, CursorRead when);

  /// Shows each byte of the text: 07h rings the bell, 09h moves to the next
  /// tab stop, 0Ah and 0Dh start a new line, 0Bh goes home, 0Ch clears the
  /// screen, 1Ch-1Fh move the cursor within the window; every other byte is
  /// a character. The first byte ever shown sets up the display.
  void put(std::string_view text);
  /// The display's line end: a new line.
  void new_line();
  /// W: 40 or 80.
  uint16_t width() const { return width_; }
  /// The cursor column minus 1: 0 to W.
  uint16_t column();
  /// The end of the run: when anything was shown, the cursor is shown again
  /// at the output position with the shape it had at start (the default
  /// shape if that one was hidden).
  void give_back();

 private:
  void read_cursor();
  void follow_bios_cursor();
  void begin_output();
  void update_bios_cursor();
  void control(uint8_t byte);
  void character(uint8_t byte);
  void new_line_step();
  void scroll_window();
  void take_cursor_from(CellPosition position);
  /// The cursor as the BIOS counts it, 0-based.
  CellPosition cursor_cell() const;

  Dos& dos_;
  Bios& bios_;
  uint8_t page_ = 0;
  uint8_t mode_ = 3;
  uint16_t width_ = 80;
  uint16_t height_ = 25;
  /// The text mode that the first output sets, when the mode found is not kept.
  std::optional<uint8_t> replacement_;
  bool cursor_read_ = false;
  bool written_ = false;
  bool scroll_pending_ = false;
  /// The cursor, 1-based: row 1 to H - 1 once output has begun, column 1 to W + 1.
  uint16_t row_ = 1;
  uint16_t column_ = 1;
  /// The BIOS's record of the cursor as this display last saw or set it.
  CellPosition bios_cursor_;
  CursorShape saved_shape_;
};

}  // namespace verider
