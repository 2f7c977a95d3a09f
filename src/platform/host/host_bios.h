#pragma once
// The BIOS services on Linux: the PC's text screen is drawn on the terminal,
// on standard output when that is a terminal that knows its size, else on
// the controlling terminal (for the device SCRN), else nowhere; a printer
// port is there when its host device is.

#include <memory>

#include "platform/bios.h"
#include "platform/host/terminal.h"
#include "platform/host/terminal_screen.h"

namespace verider {

class HostBios final : public Bios {
 public:
  /// `written_first`: standard output's buffer, written out before the
  /// terminal is first asked or drawn on, so that it stays in front.
  explicit HostBios(host::StdoutBuffer& written_first);
  ~HostBios() override;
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
  bool console_shows_display() override;

  void set_mode(uint8_t mode) override;
  void set_cursor_shape(CursorShape shape) override;
  void set_cursor_position(uint8_t page, CellPosition position) override;
  void scroll_up(Window window, uint8_t lines, uint8_t attribute) override;
  void write_cells(uint8_t page, CellPosition at, std::string_view characters, uint8_t attribute) override;
  /// A coprocessor, and nothing else of the word.
  uint16_t equipment_list() override { return equipment::kCoprocessor; }
  /// Printer n has a port when /dev/lp(n-1) opens for writing.
  uint16_t printer_port(uint8_t printer) override;

  /// Whether DOS's console output belongs on the display: it is drawn on
  /// standard output's terminal.
  bool shows_console_output() const { return on_standard_output_; }
  /// DOS's console output as the BIOS's teletype writes it: BEL rings, BS,
  /// CR and LF move the cursor, every other byte is a character at the
  /// cursor; past the last column a new row, past the last row the whole
  /// screen moves up.
  void teletype(uint8_t byte);
  /// Everything drawn is written out, the terminal's cursor at the display's.
  void flush();
  /// The end of the run: the terminal given back (no scroll region, the
  /// cursor shown where the display's cursor is).
  void release();
  /// The errno of a failed write of the display drawn on standard output's
  /// terminal; 0 when there was none.
  int lost_output() const { return on_standard_output_ && screen_ ? screen_->write_error() : 0; }

 private:
  struct Size {
    uint8_t columns;
    uint8_t rows;
  };
  Size size();
  host::TerminalScreen& screen();
  void line_feed();

  host::StdoutBuffer& written_first_;
  std::optional<Size> size_;
  std::unique_ptr<host::TerminalScreen> screen_;
  /// The descriptor the screen draws on when this opened it.
  int own_fd_ = -1;
  bool on_standard_output_ = false;
  CellPosition cursor_;
  CursorShape shape_;
};

}  // namespace verider
