// The controlling terminal's modes: the cursor query and its late answer,
// the raw-mode key wait, and a signal during the wait.

#include "platform/host/console/terminal_modes.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/host/dos/host_dos.h"
#include "platform/host/sys/signals.h"
#include "platform/host/sys/system_calls.h"
#include "host_support.h"

namespace verider {
namespace {

using testing::bytes;
using testing::drain;
using testing::Pty;
using testing::have_pseudo_terminals;

// What `fd` gives until `wanted` is among it, `ms` milliseconds pass with
// nothing to read, or it ends.
std::string read_until(int fd, std::string_view wanted, int ms) {
  std::string out;
  pollfd wait{fd, POLLIN, 0};
  // The search covers all the text gathered so far, so a sequence split over two reads is still
  // found.
  while (out.find(wanted) == std::string::npos && ::poll(&wait, 1, ms) > 0) {
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// Forks a child that takes the terminal as its own and waits for one key. The exit status carries
// the result: the key's byte if the terminal is back in cooked mode after the wait, otherwise 255.
// The caller has to reap the child.
pid_t start_key_wait(const Pty& pty) {
  const pid_t child = ::fork();
  if (child == 0) {
    pty.make_controlling_in_child();
    host::install_signal_dispositions();
    host::Console console;
    HostDos dos(console, {}, {});
    const uint8_t key = dos.flush_and_wait_key();
    ::_exit(pty.cooked() ? key : 255);
  }
  return child;
}

TEST(HostTerminal, CursorQueryReadsTheAnswerAndRestoresTheMode) {
  if (!have_pseudo_terminals()) GTEST_SKIP() << "no pseudo terminals here";
  if (testing::tests_under_emulator()) GTEST_SKIP() << testing::kNoSessionUnderEmulator;
  const struct {
    const char* name;
    std::string answer;
    // A position is written as row, comma, column. An arrow key starts with the same two bytes as
    // an answer, so "\x1b[A\x1b[5;1R" has to give "5,1".
    std::string expected;
  } cases[] = {
      {"an answer", "\x1b[12;34R", "12,34"},
      {"after an arrow key typed meanwhile", "\x1b[A\x1b[5;1R", "5,1"},
      // Quiet until the terminal is given back: the answer may still come.
      {"no answer", "", "none quiet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    ASSERT_GE(pty.terminal, 0);
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      pty.make_controlling_in_child();
      const auto position = host::ask_cursor_position(pty.terminal);
      std::string text = position ? std::to_string(position->row) + "," + std::to_string(position->column) : "none";
      // An answered query must have put the mode back by now. Only the unanswered one may leave it
      // changed, until restore_terminal below.
      if (!pty.cooked()) text += " quiet";
      host::restore_terminal();
      if (!pty.cooked()) text += " left raw";
      size_t written = 0;
      (void)host::write_fully(result[1], bytes(text), written);
      ::_exit(0);
    }
    ::close(result[1]);
    const std::string asked = read_until(pty.master, "\x1b[6n", 5000);
    EXPECT_NE(asked.find("\x1b[6n"), std::string::npos);
    // With no answer to send, the child's wait has to run out by itself.
    if (!c.answer.empty()) {
      ASSERT_EQ(::write(pty.master, c.answer.data(), c.answer.size()), ssize_t(c.answer.size()));
    }
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(drain(result[0]), c.expected);
    ::close(result[0]);
  }
}

// A terminal on a slow link answers the cursor query after the wait is over.
// The answer is read and dropped: the terminal never echoes it, and nothing
// of it is left for the program that reads the terminal after the run.
TEST(HostTerminal, ALateCursorAnswerIsNeitherEchoedNorLeftToRead) {
  if (!have_pseudo_terminals()) GTEST_SKIP() << "no pseudo terminals here";
  if (testing::tests_under_emulator()) GTEST_SKIP() << testing::kNoSessionUnderEmulator;
  // In the first case the child stays blocked while the answer arrives, so it is already waiting
  // when the terminal is restored. In the second the child goes straight on to restoring. In the
  // third the answer reaches wait_for_key ahead of the real key.
  enum class Comes { during_the_run, while_given_back, during_the_key_wait };
  const struct {
    const char* name;
    Comes comes;
    std::string result;
  } cases[] = {
      {"during the run", Comes::during_the_run, "given back"},
      {"while the terminal is given back", Comes::while_given_back, "given back"},
      {"during the key wait", Comes::during_the_key_wait, "key k"},
  };
  const std::string answer = "\x1b[5;1R";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    ASSERT_GE(pty.terminal, 0);
    int to_parent[2];
    int to_child[2];
    ASSERT_EQ(::pipe(to_parent), 0);
    ASSERT_EQ(::pipe(to_child), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      pty.make_controlling_in_child();
      host::install_signal_dispositions();
      // The newline ends this first message, so the parent can read it byte by byte and leave the
      // final result in the pipe.
      std::string text = host::ask_cursor_position(pty.terminal) ? "answered\n" : "none\n";
      size_t written = 0;
      (void)host::write_fully(to_parent[1], bytes(text), written);
      if (c.comes == Comes::during_the_run) {
        char go = 0;
        (void)!::read(to_child[0], &go, 1);
      }
      text = "given back";
      // The wait has to pass over all six bytes of the late answer and return the "k" typed after
      // it. Returning the first byte, 0x1B, would make the result differ.
      if (c.comes == Comes::during_the_key_wait) text = "key " + std::string(1, static_cast<char>(host::wait_for_key()));
      host::restore_terminal();
      if (!pty.cooked()) text += " left raw";
      (void)host::write_fully(to_parent[1], bytes(text), written);
      ::_exit(0);
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    const std::string asked = read_until(pty.master, "\x1b[6n", 5000);
    ASSERT_EQ(asked, "\x1b[6n");
    // The answer comes only after the query has been given up.
    std::string told;
    char byte = 0;
    while (told.find('\n') == std::string::npos && ::read(to_parent[0], &byte, 1) == 1) told += byte;
    EXPECT_EQ(told, "none\n");
    if (c.comes == Comes::during_the_key_wait) {
      // Looks every 5 ms, for about 10 seconds at most, so that the answer is sent once the key
      // wait has set raw mode.
      for (int i = 0; i < 2000 && !pty.raw(); ++i) ::usleep(5000);
      ::usleep(100000);
    }
    ASSERT_EQ(::write(pty.master, answer.data(), answer.size()), ssize_t(answer.size()));
    if (c.comes == Comes::during_the_run) {
      ::usleep(50000);
      // Releases the child only after the answer has been written to the terminal.
      ASSERT_EQ(::write(to_child[1], "g", 1), 1);
    }
    if (c.comes == Comes::during_the_key_wait) {
      ::usleep(100000);
      ASSERT_EQ(::write(pty.master, "k", 1), 1);
    }
    ::waitpid(child, nullptr, 0);
    // The end of the pipe is reached because the parent closed its copy of the write end and the
    // child has exited.
    const std::string result = testing::read_to_end(to_parent[0]);
    ::close(to_parent[0]);
    ::close(to_child[1]);
    EXPECT_EQ(result, c.result);
    // Echoed input comes back on the master side, so an echo of the answer would show up here.
    EXPECT_EQ(drain(pty.master), "") << "echoed";
    termios mode{};
    ::tcgetattr(pty.terminal, &mode);
    // In canonical mode a line without its newline is not given to readers, so leftover bytes
    // would go unseen. Turning it off exposes them, and VMIN and VTIME of 0 make a read return at
    // once when there are none.
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    ::tcsetattr(pty.terminal, TCSANOW, &mode);
    EXPECT_EQ(drain(pty.terminal), "") << "left to read";
  }
}

TEST(HostTerminal, KeyWaitTakesCtrlCAsAKeyInRawModeAndRestoresTheMode) {
  if (!have_pseudo_terminals()) GTEST_SKIP() << "no pseudo terminals here";
  Pty pty;
  ASSERT_GE(pty.terminal, 0);
  ASSERT_TRUE(pty.cooked());
  const pid_t child = start_key_wait(pty);
  // Zero reads as a normal exit with status 0, so if the loop gives up before the child ends, the
  // comparison with 0x03 fails.
  int status = 0;
  // Keys typed before the wait are dropped, so keep typing until it ends.
  for (int i = 0; i < 2000 && ::waitpid(child, &status, WNOHANG) == 0; ++i) {
    // Ctrl-C is sent only in raw mode. In cooked mode the terminal would turn it into SIGINT and
    // no key would arrive.
    if (pty.raw()) (void)!::write(pty.master, "\x03", 1);
    ::usleep(5000);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0x03);
  EXPECT_TRUE(pty.cooked());
}

TEST(HostTerminal, TermDuringAKeyWaitRestoresTheModeAndEndsBySigterm) {
  if (!have_pseudo_terminals()) GTEST_SKIP() << "no pseudo terminals here";
  Pty pty;
  ASSERT_GE(pty.terminal, 0);
  const pid_t child = start_key_wait(pty);
  for (int i = 0; i < 2000 && !pty.raw(); ++i) ::usleep(5000);
  // The signal has to land while the mode is changed, or finding the terminal cooked afterwards
  // would prove nothing.
  ASSERT_TRUE(pty.raw());
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child must die of the signal itself, not exit with a status, so that whoever waits for it
  // sees the termination.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // The mode belongs to the terminal and outlives the child, so the parent can still check it
  // through its own descriptor.
  EXPECT_TRUE(pty.cooked());
}

}  // namespace
}  // namespace verider
