// The console of a run on pseudo terminals: the screen's size and the
// standard handles, DOS's console output on the display, and output lost.

#include "platform/host/console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/host/console/host_bios.h"
#include "platform/host/dos/host_dos.h"
#include "host_support.h"

namespace verider {
namespace {

using testing::in_child;
using testing::Pty;
using testing::RawPty;
using testing::have_pseudo_terminals;

// Runs Console, HostDos and HostBios in child processes whose standard output is a pseudo terminal
// or a pipe, because sessions, standard handles and environment belong to the whole process. The
// child sets these up first, then constructs the console, and returns what it saw as one string
// for the parent to compare. Covered are the video mode chosen from the terminal's size, the move
// from plain standard output to a drawn screen, and the error kept when output is lost.
TEST(HostDosTerminal, StandardHandlesAndVideoModeFollowTheTerminal) {
  if (!have_pseudo_terminals()) GTEST_SKIP() << "no pseudo terminals here";
  struct Size {
    unsigned short columns, rows;
    int expected_columns, expected_rows;
  };
  // The expected mode is the largest that fits: 80 columns from 80 up, else 40; 50 rows from 50
  // up, 43 from 43 up, else 25. So 120 x 49 gives 80 x 43, and 40 x 10 still gives 25 rows.
  const Size sizes[] = {{100, 45, 80, 43}, {80, 25, 80, 25}, {79, 60, 40, 50}, {132, 60, 80, 50},
                        {120, 49, 80, 43}, {120, 42, 80, 25}, {40, 10, 40, 25}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    const std::string result = in_child([&size] {
      ::setsid();
      const Pty pty;
      if (pty.terminal < 0) return std::string("no pty");
      // winsize takes rows before columns, the reverse of Size.
      const winsize window{size.rows, size.columns, 0, 0};
      ::ioctl(pty.terminal, TIOCSWINSZ, &window);
      ::dup2(pty.terminal, STDOUT_FILENO);
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, STDIN_FILENO);
      host::Console console;
      HostDos dos(console, {}, {});
      HostBios bios(console);
      // last_row counts from 0, so a screen of 25 rows answers 24.
      return std::to_string(bios.video_mode().columns) + "x" + std::to_string(*bios.last_row() + 1) + " " +
             std::to_string(dos.device_info(kStdout).value()) + " " + std::to_string(dos.device_info(kStdin).value());
    });
    // Numbers are compared in decimal: the first size gives "80x43 32979 2". The terminal and
    // /dev/null must get different device information.
    EXPECT_EQ(result, std::to_string(size.expected_columns) + "x" + std::to_string(size.expected_rows) + " " +
                          std::to_string(0x80D3) + " " + std::to_string(0x0002));
  }
  const std::string no_terminal = in_child([] {
    ::setsid();
    int out[2];
    if (::pipe(out) != 0) return std::string("no pipe");
    ::dup2(out[1], STDOUT_FILENO);
    host::Console console;
    HostDos dos(console, {}, {});
    HostBios bios(console);
    // With no keyboard to wait for, flush_and_wait_key must return 0 at once; if it blocked, the
    // child would never report.
    const std::string text = std::to_string(bios.video_mode().columns) + "x" + std::to_string(*bios.last_row() + 1) + " " +
                             std::to_string(dos.device_info(kStdout).value() & device_bits::kCharacterDevice) +
                             " key " + std::to_string(dos.flush_and_wait_key());
    // Has no result to compare; it just has to return.
    dos.flush_keyboard();
    return text;
  });
  EXPECT_EQ(no_terminal, "80x25 0 key 0");
}

TEST(Console, DirectConsoleOutputGoesOntoTheScreenOnceItIsDrawnOnStandardOutput) {
  if (!have_pseudo_terminals()) GTEST_SKIP() << "no pseudo terminals here";
  // Standard output is a terminal of 100 x 30 (not the controlling one, so
  // the cursor is not asked): an 80 x 25 screen whose first row is row 6.
  const std::string result = in_child([] {
    ::setenv("TERM", "xterm", 1);
    const RawPty pty(100, 30);
    host::Console console(pty.terminal);
    // Comes before anything has taken up the screen, so 'a' belongs to standard output and must
    // appear ahead of all screen codes.
    console.console_output('a');
    std::string text = console.shows_console_output() ? "shown " : "buffered ";
    // The screen is taken up: what standard output holds goes out first.
    console.set_cursor({0, 0});
    text += console.shows_console_output() ? "shown " : "buffered ";
    for (const char byte : std::string_view("b\r\nc")) console.console_output(static_cast<uint8_t>(byte));
    // Has to precede received(), so that output still waiting is on the terminal when it is read.
    console.release();
    return text + std::to_string(console.lost_output()) + " " + pty.received();
  });
  // Screen row 0 is terminal row 6, so the line feed shows as a move to row 7, not as a byte. The
  // 0 says that no output was lost.
  EXPECT_EQ(result, "buffered shown 0 a\x1b[0m\x1b[6;1Hb\x1b[7;1Hc");
}

TEST(Console, AScreenThatCannotBeWrittenLosesOutput) {
  if (!have_pseudo_terminals()) GTEST_SKIP() << "no pseudo terminals here";
  const std::string result = in_child([] {
    ::setenv("TERM", "xterm", 1);
    RawPty pty(100, 30);
    host::Console console(pty.terminal);
    // Takes up the screen while the terminal still works, so the loss can come from later output
    // alone.
    console.set_cursor({0, 0});
    // The terminal goes away: its side takes no byte more.
    ::close(pty.master);
    // The number is closed and may be given out again, so pty must not go on naming it.
    pty.master = -1;
    console.teletype('x');
    console.release();
    // Asked after release, when pending output has been tried; the answer is the errno of the
    // failed write, and 0 would mean no loss.
    return std::to_string(console.lost_output());
  });
  EXPECT_EQ(result, std::to_string(EIO));
}

}  // namespace
}  // namespace verider
