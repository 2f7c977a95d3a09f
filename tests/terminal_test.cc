// verider at a real terminal, driven in tmux: the echo in code page 437
// glyphs, and the key prompt after a failure.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "process_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using testing::run_process;
using testing::TempDir;

// One tmux server of our own, so the tests never touch a user's sessions.
class Tmux {
 public:
  explicit Tmux(const TempDir& dir) : dir_(dir), socket_("vr" + dir.path().filename().string()) {}
  ~Tmux() { tmux({"kill-server"}); }

  bool available() const { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

  void start(const std::string& shell_command) {
    tmux({"new-session", "-d", "-x", "100", "-y", "30", "-s", "t", shell_command});
  }
  std::string screen() { return tmux({"capture-pane", "-p", "-t", "t"}).output; }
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

  /// Waits (up to `tenths` tenths of a second) until the screen shows `text`.
  bool wait_for(const std::string& text, int tenths = 200) {
    for (int i = 0; i < tenths; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  testing::ProcessResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "tmux", "-L", socket_, "-f", "/dev/null"});
    return run_process(dir_.path(), args);
  }

  const TempDir& dir_;
  std::string socket_;
};

std::string shell_run(const std::string& args) {
  return std::string("env LANG=C.UTF-8 LC_ALL=C.UTF-8 ") + VERIDER_BINARY + " " + args +
         "; echo \"exit=$?\"; sleep 60";
}

// Starts, in the pane, a run that fails at its second open and waits for a key.
::testing::AssertionResult start_waiting_run(const TempDir& dir, Tmux& tmux) {
  dir.write("r.txt", "S U M M A R Y\r\n");
  tmux.start(shell_run("r.txt,*.txt"));
  if (tmux.wait_for("Hit any key to return to system")) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << tmux.screen();
}

TEST(Terminal, ShowsTheEchoInCodePage437Glyphs) {
  TempDir dir;
  Tmux tmux(dir);
  if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
  dir.write("r.txt", "S U M M A R Y\r\n\xDA\xC4\xBF \x01\x1B[31m\r\n\xC0\xC4\xD9\r\n");
  tmux.start(shell_run("r.txt,s.txt"));
  ASSERT_TRUE(tmux.wait_for("exit=0")) << tmux.screen();
  const std::string screen = tmux.screen();
  EXPECT_NE(screen.find("S U M M A R Y\n┌─┐ ☺←[31m\n└─┘\n"), std::string::npos) << screen;
  EXPECT_EQ(dir.read("S.TXT"), "S U M M A R Y\r\n\xDA\xC4\xBF \x01\x1B[31m\r\n\xC0\xC4\xD9\r\n");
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

TEST(Terminal, AKeyWaitGoesOnInRawModeAfterAStop) {
  TempDir dir;
  Tmux tmux(dir);
  if (!tmux.available()) GTEST_SKIP() << "tmux is not installed";
  dir.write("r.txt", "S U M M A R Y\r\n");
  tmux.start("env LANG=C.UTF-8 PS1='ready> ' bash --norc --noprofile -i");
  ASSERT_TRUE(tmux.wait_for("ready>")) << tmux.screen();
  tmux.keys(std::string(VERIDER_BINARY) + " 'r.txt,*.txt'\n");
  ASSERT_TRUE(tmux.wait_for("Hit any key to return to system")) << tmux.screen();
  const pid_t pid = tmux.program();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(tmux.wait_for("Stopped")) << tmux.screen();
  // Continued, the wait is raw again: one key without Enter ends it.
  tmux.keys("fg; echo resumed=$?\n");
  EXPECT_TRUE(tmux.type_until("x", "resumed=255")) << tmux.screen();
}

}  // namespace
}  // namespace verider
