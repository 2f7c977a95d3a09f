// The renderer on a pseudo terminal: the bytes it writes for the screen.

#include "platform/host/console/terminal_screen.h"

#include <gtest/gtest.h>

#include "pseudo_terminal.h"

namespace verider::host {
namespace {

using testing::RawPty;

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
