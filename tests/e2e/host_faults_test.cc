// The built binary against what a Linux host can do to a run: a report
// beyond 4 GB, a report cut short while it is read, output that cannot be
// written, a terminal that goes away, memory that runs out. Each case of
// files and output runs as the user running the tests and, when that is
// root, as an ordinary user too.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_routine.h"
#include "platform/exit_status.h"
#include "process_support.h"
#include "pseudo_terminal.h"
#include "test_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using testing::failure_report;
using testing::StartedProcess;
using testing::TempDir;
using testing::users;

std::string summary_lines(int n) {
  std::string out = "S U M M A R Y\r\n";
  for (int i = 0; i < n; ++i) out += "line " + std::to_string(1000000 + i) + " of the section\r\n";
  return out;
}

TEST(HostFaults, AReportBeyond4GbIsReadToItsSummaryAtTheEnd) {
  // A hole of NUL bytes (one empty line) from 6 bytes on, the summary after 4 GiB + 100.
  const std::string tail = "\r\nS U M M A R Y\r\nthe last line\r\n\xC0\r\n";
  const std::string summary = "S U M M A R Y\r\nthe last line\r\n\xC0\r\n";
  const off_t summary_at = (off_t{1} << 32) + 100;
  TempDir dir;
  {
    std::ofstream report(dir.path() / "big.txt", std::ios::binary);
    report << "head\r\n";
    report.seekp(summary_at);
    report << tail;
  }
  const off_t size = summary_at + static_cast<off_t>(tail.size());
  // The runs as each user go side by side: each one reads all 4 GiB.
  std::vector<std::unique_ptr<StartedProcess>> runs;
  for (const std::string& user : users()) {
    const std::string output = user.empty() ? "s.txt" : "u.txt";
    runs.push_back(std::make_unique<StartedProcess>(
        dir.path(), std::vector<std::string>{testing::verider_binary(user), "big.txt," + output}, user));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "as this user" : "as an ordinary user");
    const testing::ProcessResult result = runs[i]->finish(std::chrono::minutes(2));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, summary);
    EXPECT_EQ(dir.read(i == 0 ? "S.TXT" : "U.TXT"), summary);
  }
  struct stat st {};
  ASSERT_EQ(::stat(dir.host("big.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  // Still sparse: nothing was written into the report.
  EXPECT_LT(st.st_blocks * 512, 1 << 20);
}

TEST(HostFaults, AReportCutShortWhileItIsReadEndsThere) {
  // Far more than the pipe, the output buffer and any read-ahead hold.
  const std::string report = summary_lines(400000);
  for (const std::string& user : users()) {
    for (const off_t cut_to : {off_t{0}, off_t{1000}}) {
      SCOPED_TRACE((user.empty() ? "as this user, cut to " : "as an ordinary user, cut to ") +
                   std::to_string(cut_to));
      TempDir dir;
      dir.write("r.txt", report);
      StartedProcess run(dir.path(), {testing::verider_binary(user), "r.txt,s.txt"}, user);
      // Stopped in a write of the echo, the run has read at least what fills
      // the pipe: the cut lies behind its position in the report.
      ASSERT_TRUE(run.wait_until_output_is_full(std::chrono::seconds(20)));
      ASSERT_EQ(::truncate(dir.host("r.txt").c_str(), cut_to), 0);
      const testing::ProcessResult result = run.finish(std::chrono::seconds(20));
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.status, 0);
      // Whatever was read before the cut is copied, the line read last
      // perhaps only in part, and ended as every line is.
      const std::string summary = dir.read("S.TXT");
      EXPECT_GE(summary.size(), 65536u);
      EXPECT_LT(summary.size(), report.size());
      ASSERT_TRUE(summary.ends_with("\r\n"));
      EXPECT_TRUE(report.starts_with(summary.substr(0, summary.size() - 2)));
      EXPECT_TRUE(result.output == summary);
      EXPECT_EQ(fs::file_size(dir.path() / "r.txt"), static_cast<uintmax_t>(cut_to));
    }
  }
}

TEST(HostFaults, OutputOnDevFull) {
  const std::string report = summary_lines(20000);
  for (const std::string& user : users()) {
    SCOPED_TRACE(user.empty() ? "as this user" : "as an ordinary user");
    TempDir dir;
    dir.write("r.txt", report);
    // The summary on /dev/full, a character device: its first byte is refused.
    const testing::ProcessResult full = testing::run_verider(dir.path(), {"r.txt,\\dev\\full"}, user);
    EXPECT_EQ(full.status, 255);
    EXPECT_EQ(full.output, failure_report("Device I/O error", call_site::kPrintToFile));
    EXPECT_TRUE(dir.read("r.txt") == report);

    // Standard output on /dev/full: the echo is lost, the summary is not.
    // The loss is told once, after the run, and ends the run with status 3,
    // unless a run-time error gave 255; a closed pipe is no loss. A failure
    // is told after it.
    const std::string verider = testing::verider_binary(user);
    const std::string lost = "verider: the echo on standard output is incomplete: No space left on device\n";
    const struct {
      const char* arguments;
      const char* shell;  // after the program and its arguments
      std::string errors;
      bool summary_written;
    } cases[] = {
        {" r.txt,s.txt", " >/dev/full; echo $? >&2", lost + "3\n", true},
        {" none.txt,s.txt", " >/dev/full; echo $? >&2", lost + "verider: NONE.TXT: input file not found\n3\n",
         false},
        {" r.txt,*.txt", " >/dev/full; echo $? >&2", lost + "verider: Bad file name at 1F3C:00BF\n255\n", false},
        {" r.txt,s.txt", " | true; echo ${PIPESTATUS[0]} >&2", "0\n", true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.arguments) + c.shell);
      std::filesystem::remove(dir.path() / "S.TXT");
      const testing::ProcessResult result =
          testing::run_process(dir.path(), {"/bin/bash", "-c", verider + c.arguments + c.shell}, user);
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.errors, c.errors);
      EXPECT_EQ(dir.exists("S.TXT"), c.summary_written);
      if (c.summary_written) {
        EXPECT_TRUE(dir.read("S.TXT") == report);
      }
      EXPECT_TRUE(dir.read("r.txt") == report);
    }
  }
}

TEST(HostFaults, ATerminalThatGoesAwayDuringTheEchoIsTold) {
  testing::Pty pty;
  if (pty.terminal < 0) GTEST_SKIP() << "no pseudo terminals here";
  const winsize size{25, 80, 0, 0};
  ASSERT_EQ(::ioctl(pty.terminal, TIOCSWINSZ, &size), 0);
  const std::string report = summary_lines(20000);
  TempDir dir;
  dir.write("r.txt", report);
  int errors[2];
  ASSERT_EQ(::pipe(errors), 0);
  const std::string verider = testing::verider_binary();
  const pid_t child = ::fork();
  if (child == 0) {
    pty.make_controlling_in_child();
    ::dup2(pty.terminal, 0);
    ::dup2(pty.terminal, 1);
    ::dup2(errors[1], 2);
    // Only the parent holds the master side, so that closing it hangs up.
    for (const int fd : {pty.master, pty.terminal, errors[0], errors[1]}) ::close(fd);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::setenv("TERM", "xterm", 1);
    ::execl(verider.c_str(), verider.c_str(), "r.txt,s.txt", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(errors[1]);
  ::close(pty.terminal);
  pty.terminal = -1;
  // The first bytes on the terminal come once the run ignores a hang-up;
  // then the terminal goes away while the echo is still being drawn.
  pollfd wait{pty.master, POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 10000), 1);
  ::close(pty.master);
  pty.master = -1;
  const std::string told = testing::read_to_end(errors[0]);
  ::close(errors[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(told, "verider: the echo on standard output is incomplete: Input/output error\n");
  EXPECT_TRUE(dir.read("S.TXT") == report);
}

constexpr const char* kPrlimit = "/usr/bin/prlimit";

// A command tail longer than DOS takes: verider refuses it at once, before
// it allocates anything of its own.
const std::string kTooLongTail(127, 'x');
// An environment variable so large (one may hold at most 128 KiB) that
// copying the environment, before the run, can run out of memory by itself.
constexpr size_t kLargeVariable = 120000;

// verider in `bytes` of address space, with the large variable in its
// environment, padded so that the command line and the environment take as
// many bytes, and so as much of the stack, whatever the names.
testing::ProcessResult run_with_address_space(const fs::path& directory, size_t bytes,
                                              const std::string& names = "r.txt,s.txt") {
  const std::string variable = "VERIDER_PAD=" + std::string(kLargeVariable + kTooLongTail.size() - names.size(), 'p');
  return testing::run_process(directory, {"/usr/bin/env", variable, kPrlimit, "--as=" + std::to_string(bytes),
                                          testing::verider_binary(), names});
}

// Whether the program starts at all in `bytes`: below some limit the C
// library cannot start it (a dynamic loader that cannot map the libraries
// ends with 127; a static C library whose own start-up finds no memory may
// end by a signal), and no run of verider gives that. Told by a run that
// ends at its command line, which starts with the same memory.
bool program_starts(const fs::path& directory, size_t bytes) {
  return run_with_address_space(directory, bytes, kTooLongTail).status == exit_status::kCommandLineTooLong;
}

// The least address space (to 4 KB) in which a run of a small report ends
// normally.
size_t least_address_space(const fs::path& directory) {
  size_t fails = 1 << 20;
  size_t works = 256 << 20;
  while (works - fails > 4096) {
    const size_t middle = fails + (works - fails) / 2;
    (run_with_address_space(directory, middle).status == 0 ? works : fails) = middle;
  }
  return works;
}

TEST(HostFaults, RunningOutOfMemoryIsToldAndEndsWith255NeverASignal) {
  if (testing::kSanitized) GTEST_SKIP() << "the sanitizers' own address space hides the program's";
  if (::access(kPrlimit, X_OK) != 0) GTEST_SKIP() << "no prlimit here";
  if (!testing::emulator().empty()) GTEST_SKIP() << "the limit would fall on the emulator's own address space";
  const std::string report = summary_lines(3);
  TempDir small;
  small.write("r.txt", report);
  ASSERT_EQ(run_with_address_space(small.path(), 256 << 20).status, 0);
  const size_t least = least_address_space(small.path());

  // Below that the run ends with its report of run-time error 7, or, when
  // there is no memory even for making the platform (the copy of the large
  // variable among the rest), the message; down to where the program cannot
  // even be started.
  int before_the_run = 0;
  int in_the_run = 0;
  // A run may need less than 4 MiB in all.
  const size_t lowest = least > (size_t{4} << 20) ? least - (size_t{4} << 20) : 8192;
  for (size_t bytes = least - 8192; bytes > lowest; bytes -= 8192) {
    SCOPED_TRACE(bytes);
    fs::remove(small.path() / "S.TXT");
    const testing::ProcessResult result = run_with_address_space(small.path(), bytes);
    if (result.status != exit_status::kFailure && !program_starts(small.path(), bytes)) break;
    ASSERT_NE(result.status, -1) << "ended by a signal: " << result.errors;
    EXPECT_EQ(result.status, 255) << result.errors;
    if (result.errors == "verider: out of memory\n") {
      ++before_the_run;
      EXPECT_EQ(result.output, "");
    } else {
      ++in_the_run;
      constexpr std::string_view kReport = "Out of memory in module VERIDER  at address 1F3C:";
      const size_t at = result.output.find(kReport);
      ASSERT_NE(at, std::string::npos) << result.output;
      // The failure told on standard error too, made without memory.
      EXPECT_EQ(result.errors, "verider: Out of memory at 1F3C:" + result.output.substr(at + kReport.size(), 4) + "\n");
    }
    EXPECT_EQ(small.read("r.txt"), report);
  }
  EXPECT_GT(before_the_run, 0);
  EXPECT_GT(in_the_run, 0);

  // With room for the start-up, a directory of many long names to list at
  // the search for the report, typed as an alias they all could have: the
  // search fails, and nothing is made.
  TempDir big;
  big.write("r.txt", report);
  for (int i = 0; i < 8000; ++i) {
    const std::string name = big.host(std::string(230, 'n') + std::to_string(100000 + i) + ".txt");
    ASSERT_EQ(::close(::open(name.c_str(), O_WRONLY | O_CREAT, 0644)), 0);
  }
  const testing::ProcessResult result = run_with_address_space(big.path(), least + (256 << 10), "nnnnnn~1.txt,s.txt");
  EXPECT_EQ(result.status, 255) << result.errors;
  EXPECT_EQ(result.output, failure_report("Out of memory", call_site::kFirstMatch));
  EXPECT_EQ(result.errors, "verider: Out of memory at 1F3C:0043\n");
  EXPECT_FALSE(big.exists("S.TXT"));
  EXPECT_EQ(big.read("r.txt"), report);
}

}  // namespace
}  // namespace verider
