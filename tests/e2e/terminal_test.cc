// verider at a real terminal, driven in tmux: the echo on the PC screen drawn
// in code page 437 glyphs, the key prompt after a failure, and the terminal
// given back after every end of a run.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_support.h"
#include "test_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using testing::run_process;
using testing::TempDir;

// One tmux server of our own, so the tests never touch a user's sessions.
class Tmux {
 public:
  explicit Tmux(const TempDir& dir) : dir_(dir), socket_("vr" + dir.path().filename().string()) {}
  ~Tmux() {
    end_the_panes_programs();
    tmux({"kill-server"});
  }

  bool available() const { return testing::have_command("tmux"); }

  void start(const std::string& shell_command, int columns = 100, int rows = 30) {
    tmux({"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows), "-s", "t", shell_command});
  }
  std::string screen() { return tmux({"capture-pane", "-p", "-t", "t"}).output; }
  /// The pane with its colours and other attributes as escape sequences;
  /// text in the terminal's default colours has none.
  std::string screen_with_attributes() { return tmux({"capture-pane", "-p", "-e", "-t", "t"}).output; }
  /// How often `text` is on the screen.
  size_t count(const std::string& text) {
    const std::string shown = screen();
    size_t n = 0;
    for (size_t at = shown.find(text); at != std::string::npos; at = shown.find(text, at + text.size())) ++n;
    return n;
  }
  /// Whether the pane's terminal is in the key wait's raw mode: no line editing,
  /// no echo and no signal keys (a shell's line editor keeps the signal keys).
  bool pane_is_raw() {
    const int fd = ::open(format("#{pane_tty}").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    termios mode{};
    const bool raw = fd >= 0 && ::tcgetattr(fd, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO | ISIG)) == 0;
    if (fd >= 0) ::close(fd);
    return raw;
  }
  /// Waits (up to 10 s) until the pane's terminal is raw.
  bool wait_until_raw() {
    for (int i = 0; i < 200; ++i) {
      if (pane_is_raw()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  /// The rows of the pane, trailing blanks cut.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    std::istringstream text(screen());
    for (std::string row; std::getline(text, row);) out.push_back(row);
    return out;
  }
  /// Whether the pane's first rows are `expected`; the screen is shown when not.
  ::testing::AssertionResult top_rows_are(const std::vector<std::string>& expected) {
    const std::vector<std::string> shown = rows();
    if (shown.size() >= expected.size() && std::equal(expected.begin(), expected.end(), shown.begin())) {
      return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure() << "the first rows are not";
    for (const std::string& row : expected) failure << "\n  " << row;
    return failure << "\nthe screen:\n" << screen();
  }
  /// A tmux format for the pane, such as "#{cursor_flag}".
  std::string format(const std::string& format) {
    std::string out = tmux({"display-message", "-p", "-t", "t", format}).output;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  /// Whether the cursor is shown, then the first and last row of the scroll
  /// region, counted from 0: "1 0 24" on a terminal of 25 rows given back.
  std::string cursor_and_scroll_region() {
    return format("#{cursor_flag} #{scroll_region_upper} #{scroll_region_lower}");
  }
  /// Types `key` until the screen shows `text` (up to 20 s). Keys typed
  /// before a key wait begins are dropped, so one key may not be enough.
  bool type_until(const std::string& key, const std::string& text) {
    for (int i = 0; i < 40; ++i) {
      keys(key);
      if (wait_for(text, 5)) return true;
    }
    return false;
  }
  /// The process the pane's shell runs, or 0.
  pid_t program() {
    const std::string shell = tmux({"display-message", "-p", "-t", "t", "#{pane_pid}"}).output;
    std::ifstream children("/proc/" + std::to_string(std::atoi(shell.c_str())) + "/task/" +
                           std::to_string(std::atoi(shell.c_str())) + "/children");
    pid_t pid = 0;
    children >> pid;
    return pid;
  }
  void keys(const std::string& keys) { tmux({"send-keys", "-t", "t", keys}); }
  void resize(int columns, int rows) {
    tmux({"resize-window", "-t", "t", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  }

  /// Waits (up to `tenths` tenths of a second) until the screen shows `text`,
  /// looking every `step`.
  bool wait_for(const std::string& text, int tenths = 200,
                std::chrono::milliseconds step = std::chrono::milliseconds(100)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100 * tenths);
    while (std::chrono::steady_clock::now() < deadline) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(step);
    }
    return false;
  }

 private:
  // Whatever the pane still runs ends with the test, before the server and
  // so the terminal go: a run still ending when its terminal hangs up gets
  // SIGHUP and SIGCONT there, and under the sanitizers a SIGCONT that comes
  // while the leak check has the process stopped leaves it spinning for
  // ever, a process of no test.
  void end_the_panes_programs() {
    const pid_t session = static_cast<pid_t>(std::atoi(format("#{pane_pid}").c_str()));
    if (session <= 0) return;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
      const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
      if (::getsid(pid) == session) ::kill(pid, SIGKILL);
    }
  }

  testing::ProcessResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "tmux", "-L", socket_, "-f", "/dev/null"});
    return run_process(dir_.path(), args);
  }

  const TempDir& dir_;
  std::string socket_;
};

// A script for the pane's shell: the lines, then a wait so that the pane stays.
std::string script(const TempDir& dir, const std::string& lines) {
  dir.write("run.sh", "export LANG=C.UTF-8 LC_ALL=C.UTF-8\n" + lines + "sleep 60\n");
  return "exec bash " + dir.host("run.sh");
}

// Script lines that run verider with `args`, then show its status as "exit=N".
std::string verider_then_status(const std::string& args) {
  return testing::verider_binary() + " " + args + "\nprintf 'exit=%s\\n' $?\n";
}

// Starts, in the pane, a run that fails at its second open and waits for a key.
::testing::AssertionResult start_waiting_run(const TempDir& dir, Tmux& tmux) {
  dir.write("r.txt", "S U M M A R Y\r\n");
  tmux.start(script(dir, verider_then_status("r.txt,*.txt")));
  if (tmux.wait_for("Hit any key to return to system")) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << tmux.screen();
}

TEST(Terminal, ShowsTheEchoInCodePage437Glyphs) {
  TempDir dir;
  Tmux tmux(dir);
  if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
  dir.write("r.txt", "S U M M A R Y\r\n\xDA\xC4\xBF \x01\x1B[31m\r\n\xC0\xC4\xD9\r\n");
  tmux.start(script(dir, verider_then_status("r.txt,s.txt")));
  ASSERT_TRUE(tmux.wait_for("exit=0")) << tmux.screen();
  const std::string screen = tmux.screen();
  EXPECT_NE(screen.find("S U M M A R Y\n┌─┐ ☺←[31m\n└─┘\n"), std::string::npos) << screen;
  EXPECT_EQ(dir.read("S.TXT"), "S U M M A R Y\r\n\xDA\xC4\xBF \x01\x1B[31m\r\n\xC0\xC4\xD9\r\n");
}

// Prints the terminal's line mode as "modes=icanon echo" when it is sane.
constexpr const char* kShowModes =
    "echo \"modes=$(stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e -icanon -e echo -e -echo | paste -sd' ')\"\n";

std::string numbered(int n) { return (n < 10 ? "L0" : "L") + std::to_string(n); }

TEST(Terminal, TheEchoScrollsInTheWindowAndKeepsTheLastRow) {
  struct Size {
    int columns, rows, width, height;
  };
  for (const Size size : {Size{80, 25, 80, 25}, Size{120, 50, 80, 50}, Size{60, 30, 40, 25}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    TempDir dir;
    Tmux tmux(dir);
    if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
    std::vector<std::string> report = {"S U M M A R Y"};
    for (int n = 1; n <= 60; ++n) report.push_back(numbered(n));
    report.push_back(std::string(100, 'w'));
    report.push_back("\xC0\xC4\xD9");
    dir.write("r.txt", lines_of(report));
    // The run starts with the cursor on the terminal's last row, which holds KEEP.
    tmux.start(script(dir, "printf 'TOP\\n\\033[" + std::to_string(size.rows) + ";1HKEEP\\r'\n" +
                               testing::verider_binary() + " r.txt,s.txt\nprintf 'exit=%s' $?\nread -r line\necho\n" +
                               kShowModes),
               size.columns, size.rows);
    ASSERT_TRUE(tmux.wait_for("exit=")) << tmux.screen();
    const std::vector<std::string> rows = tmux.rows();
    ASSERT_EQ(rows.size(), static_cast<size_t>(size.rows)) << tmux.screen();
    const int last = size.rows - 1;
    EXPECT_EQ(rows[last], "KEEP") << tmux.screen();
    // The cursor was left in column 1 of the row below the output.
    EXPECT_EQ(rows[last - 1], "exit=0");
    EXPECT_EQ(rows[last - 2], "└─┘");
    // The long line wraps at the screen's width, not the terminal's.
    int r = last - 3;
    EXPECT_EQ(rows[r--], std::string(100 % size.width, 'w'));
    for (int i = 0; i < 100 / size.width; ++i) EXPECT_EQ(rows[r--], std::string(size.width, 'w'));
    // The window has scrolled: its first row is the screen's first row.
    for (int n = 60; r >= size.rows - size.height; --r, --n) EXPECT_EQ(rows[r], numbered(n)) << r;
    // Nothing above the screen was touched.
    for (r = 0; r < size.rows - size.height; ++r) EXPECT_EQ(rows[r], r == 0 ? "TOP" : "") << r;
    EXPECT_EQ(tmux.cursor_and_scroll_region(), "1 0 " + std::to_string(last));
    tmux.keys("Enter");
    EXPECT_TRUE(tmux.wait_for("modes=icanon echo")) << tmux.screen();
    EXPECT_EQ(dir.read("S.TXT"), lines_of(report));
  }
}

TEST(Terminal, AFailureReportComesBelowAPartialEchoAndTheShellIsUsableAfterwards) {
  if (!testing::emulator().empty()) GTEST_SKIP() << testing::kNoSessionUnderEmulator;
  TempDir dir;
  Tmux tmux(dir);
  if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
  // A line too long for a string fails the read after five lines were echoed.
  dir.write("r.txt", "S U M M A R Y\r\nline 1\r\nline 2\r\nline 3\r\nline 4\r\nline 5\r\n" +
                         std::string(40000, 'y') + "\r\n");
  tmux.start(script(dir, verider_then_status("r.txt,s.txt") + kShowModes), 80, 25);
  ASSERT_TRUE(tmux.wait_for("Hit any key to return to system")) << tmux.screen();
  const std::vector<std::string> expected = {
      "S U M M A R Y", "line 1", "line 2", "line 3", "line 4", "line 5", "",
      "Illegal function call in module VERIDER  at address 1F3C:00DE", "", "Hit any key to return to system"};
  EXPECT_TRUE(tmux.top_rows_are(expected));
  ASSERT_TRUE(tmux.type_until("x", "modes=")) << tmux.screen();
  const std::vector<std::string> rows = tmux.rows();
  ASSERT_GE(rows.size(), expected.size() + 2) << tmux.screen();
  EXPECT_EQ(rows[expected.size()], "exit=255");
  EXPECT_EQ(rows[expected.size() + 1], "modes=icanon echo");
  EXPECT_EQ(tmux.cursor_and_scroll_region(), "1 0 24");
}

TEST(Terminal, SignalsThatEndTheRunGiveTheTerminalBack) {
  enum class During { key_prompt, long_echo };
  const struct {
    int signal_number;
    During during;
  } cases[] = {{SIGUSR1, During::key_prompt}, {SIGTERM, During::key_prompt},
               {SIGUSR1, During::long_echo},  {SIGTERM, During::long_echo}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal_number) + (c.during == During::key_prompt ? " key prompt" : " echo"));
    TempDir dir;
    Tmux tmux(dir);
    if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
    if (c.during == During::key_prompt) {
      dir.write("r.txt", "S U M M A R Y\r\n" + std::string(40000, 'y') + "\r\n");
    } else {
      std::string report = "S U M M A R Y\r\n";
      for (int n = 0; n < 1000000; ++n) report.append(1, 'L').append(std::to_string(n)).append("\r\n");
      dir.write("r.txt", report);
    }
    tmux.start(script(dir, testing::verider_binary() + " r.txt,s.txt\nprintf '\\nexit=%s\\n' $?\n" + kShowModes),
               80, 25);
    if (c.during == During::key_prompt) {
      ASSERT_TRUE(tmux.wait_for("Hit any key to return to system")) << tmux.screen();
    } else {
      ASSERT_TRUE(tmux.wait_for("\nL", 200, std::chrono::milliseconds(2))) << tmux.screen();
      // Flow control holds the echo where it is.
      tmux.keys("C-s");
    }
    const pid_t pid = tmux.program();
    ASSERT_GT(pid, 0);
    // The display has hidden the cursor; the echo has set a scroll region.
    EXPECT_EQ(tmux.format("#{cursor_flag}"), "0");
    ASSERT_EQ(::kill(pid, c.signal_number), 0);
    if (c.during == During::long_echo) tmux.keys("C-q");
    ASSERT_TRUE(tmux.wait_for("modes=")) << tmux.screen();
    EXPECT_NE(tmux.screen().find("exit=" + std::to_string(128 + c.signal_number)), std::string::npos)
        << tmux.screen();
    EXPECT_NE(tmux.screen().find("modes=icanon echo"), std::string::npos) << tmux.screen();
    EXPECT_EQ(tmux.cursor_and_scroll_region(), "1 0 24");
  }
}

TEST(Terminal, WaitsForAKeyAfterAFailure) {
  // Ctrl-C is an ordinary key there: it ends the wait, not the program.
  for (const char* key : {"x", "C-c"}) {
    SCOPED_TRACE(key);
    TempDir dir;
    Tmux tmux(dir);
    if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(start_waiting_run(dir, tmux));
    EXPECT_NE(tmux.screen().find("Bad file name in module VERIDER  at address "), std::string::npos);
    EXPECT_EQ(tmux.screen().find("exit="), std::string::npos);
    EXPECT_TRUE(tmux.type_until(key, "exit=255")) << tmux.screen();
  }
}

TEST(Terminal, InterruptQuitAndHangUpDoNotEndTheRun) {
  TempDir dir;
  Tmux tmux(dir);
  if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
  ASSERT_TRUE(start_waiting_run(dir, tmux));
  const pid_t pid = tmux.program();
  ASSERT_GT(pid, 0);
  for (const int signal_number : {SIGINT, SIGQUIT, SIGHUP}) ASSERT_EQ(::kill(pid, signal_number), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(::kill(pid, 0), 0) << "the run ended";
  EXPECT_EQ(tmux.screen().find("exit="), std::string::npos);
  EXPECT_TRUE(tmux.type_until("x", "exit=255")) << tmux.screen();
}

TEST(Terminal, AStopGivesTheTerminalBackAndTheKeyWaitGoesOnRawAfterIt) {
  TempDir dir;
  Tmux tmux(dir);
  if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
  dir.write("r.txt", "S U M M A R Y\r\n" + std::string(40000, 'y') + "\r\n");
  tmux.start("env LANG=C.UTF-8 PS1='ready> ' bash --norc --noprofile -i");
  ASSERT_TRUE(tmux.wait_for("ready>")) << tmux.screen();
  tmux.keys(testing::verider_binary() + " 'r.txt,s.txt'\n");
  ASSERT_TRUE(tmux.wait_for("Hit any key to return to system")) << tmux.screen();
  const pid_t pid = tmux.program();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(tmux.wait_for("Stopped")) << tmux.screen();
  EXPECT_EQ(tmux.cursor_and_scroll_region(), "1 0 29");
  // Continued, the wait is raw again: one key without Enter ends it.
  tmux.keys("fg; echo resumed=$?\n");
  EXPECT_TRUE(tmux.type_until("x", "resumed=255")) << tmux.screen();
  EXPECT_EQ(tmux.cursor_and_scroll_region(), "1 0 29");
}

// SIGSTOP cannot be caught: the raw mode of the key wait is taken up again
// when the run is continued, in the foreground, whoever stopped it.
TEST(Terminal, AKeyWaitStoppedBySigstopGoesOnRawAfterFg) {
  const struct {
    const char* name;
    bool continued_in_the_background;
  } cases[] = {{"kill -STOP, fg", false}, {"kill -STOP, kill -CONT, fg", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case.
    if (c.continued_in_the_background && !testing::emulator().empty()) {
      GTEST_SKIP() << "continued in the background: under qemu-user the stop that a read of the terminal "
                      "from the background brings (SIGTTIN) can come late, after fg has given the run the "
                      "terminal again";
    }
    TempDir dir;
    Tmux tmux(dir);
    if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
    dir.write("r.txt", "S U M M A R Y\r\n");
    tmux.start("env LANG=C.UTF-8 PS1='ready> ' bash --norc --noprofile -i");
    ASSERT_TRUE(tmux.wait_for("ready>")) << tmux.screen();
    tmux.keys(testing::verider_binary() + " 'r.txt,*.txt'\n");
    ASSERT_TRUE(tmux.wait_for("Hit any key to return to system")) << tmux.screen();
    const pid_t pid = tmux.program();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(tmux.wait_for("Stopped")) << tmux.screen();
    if (c.continued_in_the_background) {
      ASSERT_EQ(::kill(pid, SIGCONT), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // In the background the run leaves the shell's mode alone.
      EXPECT_FALSE(tmux.pane_is_raw());
    }
    tmux.keys("fg; echo resumed=$?\n");
    ASSERT_TRUE(tmux.wait_until_raw()) << tmux.screen();
    // One key, no Enter, ends the wait, and it is not echoed.
    tmux.keys("q");
    EXPECT_TRUE(tmux.wait_for("resumed=255", 100)) << tmux.screen();
    for (const std::string& row : tmux.rows()) EXPECT_EQ(row.find('q'), std::string::npos) << tmux.screen();
  }
}

// After a resize the terminal has moved or reflowed what it showed: the
// redraw, which comes while the key is still awaited, shows each line once,
// at the bottom-left of the new size.
TEST(Terminal, AResizeDuringTheKeyWaitRedrawsTheScreenOnceAtItsNewPlace) {
  TempDir dir;
  Tmux tmux(dir);
  if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
  dir.write("r.txt", "S U M M A R Y\r\n");
  tmux.start(script(dir, verider_then_status("r.txt,*.txt") + kShowModes), 100, 30);
  const std::string prompt = "Hit any key to return to system";
  const std::string report = "Bad file name in module VERIDER  at address ";
  ASSERT_TRUE(tmux.wait_for(prompt)) << tmux.screen();
  const std::vector<std::string> before = tmux.rows();
  const size_t at = std::find(before.begin(), before.end(), prompt) - before.begin();
  ASSERT_LT(at, before.size()) << tmux.screen();
  tmux.resize(100, 35);
  // The screen's last row is the terminal's last row again: five rows lower.
  bool moved = false;
  for (int i = 0; i < 100 && !moved; ++i) {
    const std::vector<std::string> rows = tmux.rows();
    moved = rows.size() > at + 5 && rows[at + 5] == prompt;
    if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(moved) << tmux.screen();
  EXPECT_EQ(tmux.count(report), 1u) << tmux.screen();
  EXPECT_EQ(tmux.count(prompt), 1u) << tmux.screen();
  ASSERT_TRUE(tmux.type_until("x", "modes=")) << tmux.screen();
  EXPECT_EQ(tmux.count(report), 1u) << tmux.screen();
  EXPECT_EQ(tmux.count(prompt), 1u) << tmux.screen();
  EXPECT_NE(tmux.screen().find("exit=255\nmodes=icanon echo"), std::string::npos) << tmux.screen();
  EXPECT_EQ(tmux.cursor_and_scroll_region(), "1 0 34");
}

// The display's attribute 07h is the terminal's default colours, whatever a
// program before the run left set: the echo, and the blanks of a clear, carry
// no colours.
TEST(Terminal, ColoursLeftSetBeforeTheRunDoNotColourTheDisplay) {
  const struct {
    const char* name;
    std::string report;
    const char* shown;
  } cases[] = {
      {"the echo", "S U M M A R Y\r\nplain\r\n\xC0\r\n", "plain"},
      {"a clear by 0Ch", "S U M M A R Y\r\n\x0C" "cleared\r\n\xC0\r\n", "cleared"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Tmux tmux(dir);
    if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
    dir.write("r.txt", c.report);
    tmux.start(script(dir, "printf '\\033[1;31;44m'\n" + testing::verider_binary() +
                               " r.txt,s.txt\nstatus=$?\nprintf '\\033[0m'\necho exit=$status\n"),
               80, 25);
    ASSERT_TRUE(tmux.wait_for("exit=0")) << tmux.screen();
    EXPECT_NE(tmux.screen().find(c.shown), std::string::npos) << tmux.screen();
    const std::string coloured = tmux.screen_with_attributes();
    EXPECT_EQ(coloured.find("\x1b["), std::string::npos) << coloured;
  }
}

TEST(Terminal, AResizeDuringTheRunStillGivesTheTerminalBack) {
  TempDir dir;
  Tmux tmux(dir);
  if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
  std::string report = "S U M M A R Y\r\n";
  for (int n = 1; n <= 40; ++n) report += numbered(n) + "\r\n";
  dir.write("r.txt", report + std::string(40000, 'y') + "\r\n");
  tmux.start(script(dir, verider_then_status("r.txt,s.txt") + kShowModes), 80, 25);
  ASSERT_TRUE(tmux.wait_for("Hit any key to return to system")) << tmux.screen();
  tmux.resize(90, 30);
  ASSERT_TRUE(tmux.type_until("x", "modes=")) << tmux.screen();
  EXPECT_NE(tmux.screen().find("exit=255\nmodes=icanon echo"), std::string::npos) << tmux.screen();
  EXPECT_EQ(tmux.cursor_and_scroll_region(), "1 0 29");
}

TEST(Terminal, TheConsoleDeviceAndTheEchoTakeTurnsAtOneCursor) {
  if (!testing::emulator().empty()) GTEST_SKIP() << testing::kNoSessionUnderEmulator;
  TempDir dir;
  Tmux tmux(dir);
  if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
  dir.write("r.txt", "S U M M A R Y\r\na\r\n\xC0\r\n");
  tmux.start(script(dir, verider_then_status("r.txt,CON")), 80, 25);
  ASSERT_TRUE(tmux.wait_for("exit=")) << tmux.screen();
  const std::vector<std::string> expected = {"S U M M A R Y", "S U M M A R Y", "a", "a", "└", "└", "exit=0"};
  EXPECT_TRUE(tmux.top_rows_are(expected));
}

TEST(Terminal, ATerminalNamedByAHostPathOrALinkIsTheConsoleDevice) {
  if (!testing::emulator().empty()) GTEST_SKIP() << testing::kNoSessionUnderEmulator;
  // Escapes in the summary that would retitle the pane and switch it to the
  // alternate screen: on the terminal they are glyphs, as on CON.
  for (const char* args : {"r.txt,\\\\dev\\\\tty", "r.txt"}) {
    SCOPED_TRACE(args);
    TempDir dir;
    Tmux tmux(dir);
    if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
    dir.write("r.txt", "S U M M A R Y\r\n\x1B]2;taken\x1B\\\x1B[?1049h\r\n\xC0\r\n");
    tmux.start(script(dir, "ln -s \"$(tty)\" SUMMARY.KPX\n" + verider_then_status(args)), 80, 25);
    ASSERT_TRUE(tmux.wait_for("exit=")) << tmux.screen();
    const std::string shown = "←]2;taken←\\←[?1049h";
    const std::vector<std::string> expected = {"S U M M A R Y", "S U M M A R Y", shown, shown, "└", "└", "exit=0"};
    EXPECT_TRUE(tmux.top_rows_are(expected));
    EXPECT_EQ(tmux.format("#{alternate_on}"), "0");
    EXPECT_NE(tmux.format("#{pane_title}"), "taken");
  }
}

TEST(Terminal, TheScreenDeviceDrawsOnTheTerminalWhileTheEchoIsRedirected) {
  if (!testing::emulator().empty()) GTEST_SKIP() << testing::kNoSessionUnderEmulator;
  TempDir dir;
  Tmux tmux(dir);
  if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
  dir.write("r.txt", "S U M M A R Y\r\n" + std::string(100, 'w') + "\r\n\xC0\r\n");
  tmux.start(script(dir, verider_then_status("r.txt,scrn: > echo.txt")), 80, 25);
  ASSERT_TRUE(tmux.wait_for("exit=")) << tmux.screen();
  const std::vector<std::string> expected = {"S U M M A R Y", std::string(80, 'w'), std::string(20, 'w'), "└",
                                             "exit=0"};
  EXPECT_TRUE(tmux.top_rows_are(expected));
  EXPECT_EQ(dir.read("echo.txt"), "S U M M A R Y\r\n" + std::string(100, 'w') + "\r\n\xC0\r\n");
}

TEST(Terminal, ADumbTerminalOrOneOfNoKnownSizeGetsThePlainEchoAndStillTheKeyPrompt) {
  const struct {
    const char* name;
    const char* before;  // script text in front of the run
  } cases[] = {
      {"TERM=dumb", "TERM=dumb "},
      // A new pseudo-terminal reports 0 rows and 0 columns until someone sets
      // its size: no screen can be placed on it.
      {"no known size", "stty rows 0 cols 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Tmux tmux(dir);
    if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
    dir.write("r.txt", "S U M M A R Y\r\n\xDA\xC4\xBF\r\n" + std::string(40000, 'y') + "\r\n");
    tmux.start(script(dir, std::string(c.before) + testing::verider_binary() + " r.txt,s.txt\n"), 80, 25);
    ASSERT_TRUE(tmux.wait_for("Hit any key to return to system")) << tmux.screen();
    const std::vector<std::string> expected = {
        "S U M M A R Y", "┌─┐", "", "Illegal function call in module VERIDER  at address 1F3C:00DE", "",
        "Hit any key to return to system"};
    EXPECT_TRUE(tmux.top_rows_are(expected));
    // The display never took the terminal: the cursor stayed visible.
    EXPECT_EQ(tmux.cursor_and_scroll_region(), "1 0 24");
  }
}

}  // namespace
}  // namespace verider
