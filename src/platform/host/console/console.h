#pragma once
// The console of a run: the buffer in front of standard output, and the PC's
// text screen drawn on the terminal with the cursor that the BIOS and DOS's
// console output share. Built once, before the host DOS and BIOS, and
// handed to both.

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/bios.h"
#include "platform/host/console/stdout_buffer.h"
#include "platform/host/console/terminal_screen.h"

namespace verider::host {

class Console {
 public:
  /// The console of standard output on `standard_output`: its buffer, and the
  /// screen drawn on that terminal when it takes control sequences and knows
  /// its size, else on the controlling terminal, else nowhere.
  explicit Console(int standard_output = STDOUT_FILENO);
  /// Writes out standard output.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  StdoutBuffer& standard_output() { return standard_output_; }

  struct Size {
    uint8_t columns;
    uint8_t rows;
  };
  /// The screen's size, from the terminal's: 80 columns when it has at least
  /// 80, else 40; 50, 43 or 25 rows, the largest that fits, 25 on a smaller
  /// terminal; 80 x 25 without a terminal.
  Size size();
  /// Standard output is a terminal that takes control sequences and knows
  /// its size: the screen is drawn there.
  bool shows_display();
  /// The screen, taken up at its first use: what standard output holds is
  /// written out first, so that it stays in front, and the terminal is asked
  /// where its cursor is, once.
  TerminalScreen& screen();

  /// The cursor, which the teletype moves too.
  CellPosition cursor();
  void set_cursor(CellPosition position);
  /// A byte through the BIOS teletype, at the cursor.
  void teletype(uint8_t byte);
  /// Whether DOS's console output belongs on the screen: it is drawn on
  /// standard output's terminal.
  bool shows_console_output() const { return on_standard_output_; }
  /// DOS function 06h: onto the screen at the cursor while it is drawn on
  /// standard output's terminal, else into standard output's buffer.
  void console_output(uint8_t byte);
  /// Where standard output's bytes go once standard output has turned out
  /// to be one of the run's files.
  enum class Elsewhere { standard_error, terminal };
  /// Standard output is one of the run's files: what waits for it and all
  /// that follows go to standard error instead, or to the controlling
  /// terminal (nowhere without one) when standard error leads into one of
  /// the run's files too.
  void send_output_elsewhere(Elsewhere where);
  /// Whether send_output_elsewhere() was called.
  bool output_sent_elsewhere() const { return sent_elsewhere_; }
  /// Whether the terminal on `fd` is the one standard output shows: the same
  /// device, or both the controlling terminal.
  bool shows_standard_output(int fd) const;

  /// Standard output and the screen written out, the terminal's cursor at
  /// the screen's.
  void write_out();
  /// Waits for a key (wait_for_key()), the console written out first and
  /// again whenever the terminal changes meanwhile.
  uint8_t wait_for_key();
  /// The end of the run: everything written out and the terminal given back
  /// (its mode; no scroll region; the cursor shown where the screen's is).
  void release();
  /// The errno of the first write that lost bytes of standard output, or
  /// else of the screen drawn on standard output's terminal; 0 when none did.
  int lost_output() const;

 private:
  int fd_;
  StdoutBuffer standard_output_;
  std::optional<Size> size_;
  std::unique_ptr<TerminalScreen> screen_;
  /// The descriptor the screen draws on when this opened it.
  int own_fd_ = -1;
  /// The controlling terminal, opened for standard output's bytes sent there.
  int elsewhere_fd_ = -1;
  bool sent_elsewhere_ = false;
  bool on_standard_output_ = false;
  CellPosition cursor_;
};

}  // namespace verider::host
