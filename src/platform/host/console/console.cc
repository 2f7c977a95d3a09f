/*
 * Joins two output routes: bytes buffered for standard output, and a text screen that is built
 * when something first needs it. Calls that use the cursor go through screen(), so any of them can
 * create the screen. From then on cursor_ is the position they share. console_output() does not
 * create it: it follows on_standard_output_, which screen() sets, so its bytes go to the buffer
 * until then. Where both routes are written out, the buffer goes first.
 */
#include "platform/host/console/console.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/host/console/terminal_modes.h"
#include "platform/host/sys/system_calls.h"
#include "platform/teletype.h"

namespace verider::host {

namespace {

// The screen as the teletype writes on it.
class TeletypeOnTerminal final : public TeletypeScreen {
 public:
  explicit TeletypeOnTerminal(TerminalScreen& screen) : screen_(screen) {}
  void ring() override { screen_.bell(); }
  void put(CellPosition at, uint8_t character) override {
    const char c = static_cast<char>(character);
    screen_.write(at, std::string_view(&c, 1));
  }
  // The corners are the last valid indexes, not counts: 80 x 25 gives row 24, column 79.
  void scroll_one_row() override {
    screen_.scroll_up({0, 0, static_cast<uint8_t>(screen_.rows() - 1), static_cast<uint8_t>(screen_.columns() - 1)},
                      1);
  }

 private:
  TerminalScreen& screen_;
};

}  // namespace

Console::Console(int standard_output) : fd_(standard_output), standard_output_(standard_output) {}

// The screen goes before own_fd_ is closed, because it draws on that descriptor. fd_ was handed in
// by the caller and stays open.
Console::~Console() {
  standard_output_.flush();
  screen_.reset();
  if (own_fd_ >= 0) (void)close_descriptor(own_fd_);
  if (elsewhere_fd_ >= 0) (void)close_descriptor(elsewhere_fd_);
}

Console::Size Console::size() {
  if (!size_) {
    const auto terminal = terminal_size(fd_);
    if (!terminal) {
      size_ = Size{80, 25};
    } else {
      // A 132 x 60 terminal gives 80 x 50, 100 x 45 gives 80 x 43, and 60 x 30 gives 40 x 25.
      size_ = Size{static_cast<uint8_t>(terminal->columns >= 80 ? 80 : 40),
                   static_cast<uint8_t>(terminal->rows >= 50 ? 50 : terminal->rows >= 43 ? 43 : 25)};
    }
  }
  return *size_;
}

bool Console::shows_display() {
  // A terminal that knows no size (a new pseudo-terminal) has no bottom rows
  // to place the screen on.
  return terminal_takes_control_sequences() && terminal_size_of(fd_);
}

TerminalScreen& Console::screen() {
  if (screen_) return *screen_;
  const Size s = size();
  standard_output_.flush();
  int fd = -1;
  if (shows_display()) {
    fd = fd_;
    on_standard_output_ = true;
  } else if (terminal_takes_control_sequences()) {
    // If the open fails, fd stays -1 and the screen is still built, so callers get a valid
    // reference either way.
    const SysResult<int> terminal = open_file("/dev/tty", O_WRONLY);
    own_fd_ = terminal ? terminal.value() : -1;
    fd = own_fd_;
  }
  screen_ = std::make_unique<TerminalScreen>(fd, s.columns, s.rows);
  const auto answer = fd >= 0 ? ask_cursor_position(fd) : std::nullopt;
  // Without an answer the cursor starts at the left of the bottom row, row 24 of 25.
  cursor_ = answer ? screen_->cell_at(answer->row, answer->column) : CellPosition{static_cast<uint8_t>(s.rows - 1), 0};
  screen_->place_cursor(cursor_);
  return *screen_;
}

CellPosition Console::cursor() {
  screen();
  return cursor_;
}

void Console::set_cursor(CellPosition position) {
  TerminalScreen& s = screen();
  cursor_ = position;
  s.place_cursor(position);
}

void Console::teletype(uint8_t byte) {
  TerminalScreen& s = screen();
  TeletypeOnTerminal on(s);
  // The qualifier is needed: inside the class the plain name finds the member, which takes only a
  // byte.
  verider::teletype(byte, cursor_, s.columns(), s.rows(), on);
  s.place_cursor(cursor_);
}

void Console::console_output(uint8_t byte) {
  if (on_standard_output_) {
    teletype(byte);
    return;
  }
  standard_output_.put(byte);
}

void Console::send_output_elsewhere(Elsewhere where) {
  sent_elsewhere_ = true;
  if (where == Elsewhere::standard_error) {
    standard_output_.retarget(STDERR_FILENO);
    return;
  }
  // A failed open leaves -1, which is passed on as the target and makes a later call try again.
  if (elsewhere_fd_ < 0) {
    const SysResult<int> terminal = open_file("/dev/tty", O_WRONLY);
    if (terminal) elsewhere_fd_ = terminal.value();
  }
  standard_output_.retarget(elsewhere_fd_);
}

bool Console::shows_standard_output(int fd) const {
  // Tested first because st_rdev identifies a device only for device files; two ordinary files
  // could compare equal.
  if (!is_terminal(fd_)) return false;
  const SysResult<struct stat> terminal = status_of(fd);
  const SysResult<struct stat> out = status_of(fd_);
  if (!terminal || !out) return false;
  // /dev/tty names the controlling terminal without being its device.
  return terminal.value().st_rdev == out.value().st_rdev ||
         (is_controlling_terminal(fd) && is_controlling_terminal(fd_));
}

void Console::write_out() {
  standard_output_.flush();
  if (screen_) screen_->flush();
}

uint8_t Console::wait_for_key() {
  write_out();
  return host::wait_for_key([this] { write_out(); });
}

void Console::release() {
  standard_output_.flush();
  if (screen_) screen_->release();
  restore_terminal();
}

int Console::lost_output() const {
  // A loss in the buffer takes precedence. Errors of a screen drawn on the separately opened
  // terminal are not reported here.
  if (const int lost = standard_output_.lost(); lost != 0) return lost;
  return on_standard_output_ && screen_ ? screen_->write_error() : 0;
}

}  // namespace verider::host
