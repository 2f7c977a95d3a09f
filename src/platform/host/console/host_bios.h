#pragma once
// The BIOS services on Linux: the PC's text screen is the console's screen,
// drawn on the terminal (host/console/console.h); a printer port is there
// when its host device is.

#include "platform/bios.h"
#include "platform/host/console/console.h"

namespace verider {

class HostBios final : public Bios {
 public:
  explicit HostBios(host::Console& console) : console_(console) {}
  HostBios(const HostBios&) = delete;
  HostBios& operator=(const HostBios&) = delete;

  /// Mode 3 (80 columns when the terminal has at least 80) or mode 1 (40
  /// columns), page 0; 80 x 25 without a terminal.
  VideoMode video_mode() override;
  /// 50, 43 or 25 rows, the largest that fits; 25 on a smaller terminal.
  std::optional<uint8_t> last_row() override;
  Adapter adapter() override { return Adapter::vga; }
  /// The cursor as the terminal answers (ESC [ 6 n), asked once; the last
  /// row without an answer.
  CursorState cursor(uint8_t page) override;
  /// Standard output is a terminal that takes control sequences and knows
  /// its size.
  bool console_shows_display() override { return console_.shows_display(); }

  void set_mode(uint8_t mode) override;
  void set_cursor_shape(CursorShape shape) override;
  void set_cursor_position(uint8_t page, CellPosition position) override;
  void scroll_up(Window window, uint8_t lines, uint8_t attribute) override;
  void write_cells(uint8_t page, CellPosition at, std::string_view characters, uint8_t attribute) override;
  /// A coprocessor, and nothing else of the word.
  uint16_t equipment_list() override { return equipment::kCoprocessor; }
  /// Printer n has a port when /dev/lp(n-1) opens for writing.
  uint16_t printer_port(uint8_t printer) override;

 private:
  host::Console& console_;
  CursorShape shape_;
};

}  // namespace verider
