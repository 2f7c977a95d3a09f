// The renderer on a pseudo terminal: the bytes it writes for the screen.

#include "platform/host/console/terminal_screen.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "pseudo_terminal.h"

namespace verider::host {
namespace {

// A pseudo terminal of a given size that passes bytes on unchanged.
struct RawPty : testing::Pty {
  RawPty(unsigned short columns, unsigned short rows) {
    if (terminal < 0) return;
    termios mode{};
    ::tcgetattr(terminal, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(terminal, TCSANOW, &mode);
    const winsize size{rows, columns, 0, 0};
    ::ioctl(terminal, TIOCSWINSZ, &size);
  }
  /// What the terminal has received since the last call.
  std::string received() const {
    std::string out;
    pollfd wait{master, POLLIN, 0};
    // The bytes pass the pseudo terminal a little later; then wait for a pause.
    while (::poll(&wait, 1, out.empty() ? 1000 : 20) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
};

TEST(TerminalScreen, DrawsOnlyWhatChangedAndGivesTheTerminalBack) {
  RawPty pty(100, 30);
  if (pty.terminal < 0) GTEST_SKIP() << "no pseudo terminals here";
  // An 80 x 25 screen on a 100 x 30 terminal: its first row is row 6.
  TerminalScreen screen(pty.terminal, 80, 25);
  screen.show_cursor(false);
  screen.write({0, 0}, "AB\xC0");
  screen.place_cursor({1, 0});
  screen.flush();
  // The terminal's default colours come first, whatever it had set.
  EXPECT_EQ(pty.received(), "\x1b[?25l\x1b[0m\x1b[6;1HAB\u2514\x1b[7;1H");

  // Cells that hold what they showed are not written again.
  screen.write({0, 0}, "AB\xC0" "C");
  screen.flush();
  EXPECT_EQ(pty.received(), "\x1b[6;4HC\x1b[7;1H");

  // The window scrolls on the terminal inside a region that spares the last
  // row; the row that comes in blank needs no drawing.
  screen.write({23, 0}, "x");
  screen.scroll_up({0, 0, 23, 79}, 1);
  screen.flush();
  EXPECT_EQ(pty.received(), "\x1b[29;1Hx\x1b[6;29r\x1b[29;1H\n\x1b[7;1H");

  screen.release();
  EXPECT_EQ(pty.received(), "\x1b[r\x1b[7;1H\x1b[?25h");
}

}  // namespace
}  // namespace verider::host
