#pragma once
// The PC BIOS services the program uses: video, the equipment list, the text
// display memory, and the printer port words of the BIOS data area.

#include <cstdint>
#include <optional>
#include <string_view>

namespace verider {

/// The display adapter, as INT 10h functions 1Ah and 12h and the equipment
/// word tell them apart.
enum class Adapter : uint8_t { monochrome, cga, ega, vga };

/// INT 10h function 0Fh: the video mode, its text columns and the page shown.
struct VideoMode {
  uint8_t mode = 3;
  uint8_t columns = 80;
  uint8_t page = 0;
};

/// A cell of the screen, 0-based as the BIOS counts. A cursor column equal
/// to the width means that the last column of the row has been written.
struct CellPosition {
  uint8_t row = 0;
  uint8_t column = 0;
  friend bool operator==(const CellPosition&, const CellPosition&) = default;
};

/// The cursor's start and end scan lines. Bit 5 of the start line hides the
/// cursor, and so does a start line below the end line.
struct CursorShape {
  uint8_t start = 6;
  uint8_t end = 7;
  friend bool operator==(const CursorShape&, const CursorShape&) = default;
};

/// INT 10h function 03h.
struct CursorState {
  CellPosition position;
  CursorShape shape;
};

/// A rectangle of the screen, 0-based and inclusive, as INT 10h function
/// 06h takes it.
struct Window {
  uint8_t top = 0;
  uint8_t left = 0;
  uint8_t bottom = 0;
  uint8_t right = 0;
};

/// Bits of the BIOS equipment list (INT 11h).
namespace equipment {
inline constexpr uint16_t kCoprocessor = 0x0002;
}  // namespace equipment

/// The BIOS video services (INT 10h), the equipment list (INT 11h), the text
/// display memory and the BIOS data area. Nothing here fails.
class Bios {
 public:
  virtual ~Bios() = default;

  /// Function 0Fh.
  virtual VideoMode video_mode() = 0;
  /// Function 11h subfunction 30h: the last row of the screen (rows minus
  /// 1); none when the BIOS leaves DL as it was (no EGA or VGA BIOS).
  virtual std::optional<uint8_t> last_row() = 0;
  virtual Adapter adapter() = 0;
  /// Function 03h: the cursor position of a page, and the cursor shape.
  virtual CursorState cursor(uint8_t page) = 0;
  /// Whether the console shows the display. False for a console that cannot
  /// show it (a terminal that takes no control sequences): the screen's
  /// bytes then go to standard output as when it is redirected.
  virtual bool console_shows_display() = 0;

  /// Function 00h: a new video mode; the screen is cleared to blanks with
  /// attribute 07h and every page's cursor goes to row 0, column 0.
  virtual void set_mode(uint8_t mode) = 0;
  /// Function 01h.
  virtual void set_cursor_shape(CursorShape shape) = 0;
  /// Function 02h, or the page's cursor word in the BIOS data area, which
  /// the program writes itself after a run of characters.
  virtual void set_cursor_position(uint8_t page, CellPosition position) = 0;
  /// Function 06h: moves the rows of the window up by `lines`, the rows that
  /// come in blank with `attribute`; 0 lines blanks the whole window.
  virtual void scroll_up(Window window, uint8_t lines, uint8_t attribute) = 0;
  /// Display memory: the character bytes, each with `attribute`, into
  /// consecutive cells of one row of the page from `at`. The cells lie
  /// within the row.
  virtual void write_cells(uint8_t page, CellPosition at, std::string_view characters, uint8_t attribute) = 0;

  /// INT 11h: the equipment list word (equipment::kCoprocessor and others).
  virtual uint16_t equipment_list() = 0;

  /// The BIOS data area word at 0040h:0008h + 2 x (printer - 1): the port
  /// address of printer 1-3, 0 when there is no such printer.
  virtual uint16_t printer_port(uint8_t printer) = 0;
};

}  // namespace verider
