// Where a run's failure is told besides its report: one line on standard
// error when standard output is no terminal, never twice in one file, never
// into the report or the summary file, whatever descriptor leads there; and
// standard descriptors closed at start.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/main_routine.h"
#include "process_support.h"
#include "pseudo_terminal.h"
#include "test_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using testing::failure_report;
using testing::not_found_report;
using testing::TempDir;
using testing::users;

const std::string kReport = "S U M M A R Y\r\nline\r\n\xC0\r\n";
// A line past the longest the run reads fails it after the summary file is
// open and holds the lines before.
const std::string kLongLineReport = "S U M M A R Y\r\nok\r\n" + std::string(40000, 'x') + "\r\n";
const std::string kOlderSummary = "older summary\r\n";

const std::string kBadName = failure_report("Bad file name", call_site::kOpenOutput);
const std::string kBadNameLine = "verider: Bad file name at 1F3C:00BF\n";
const std::string kNotFoundLine = "verider: NOSUCH.TXT: input file not found\n";
const std::string kEchoClosed = "verider: the echo on standard output is incomplete: Bad file descriptor\n";

// The files of a case, writable by every user a case runs as.
void set_up(const TempDir& dir) {
  for (const auto& [name, bytes] : {std::pair{"r.txt", kReport}, std::pair{"long.txt", kLongLineReport},
                                    std::pair{"none.txt", std::string("no summary here\r\n")},
                                    std::pair{"S.TXT", kOlderSummary}}) {
    dir.write(name, bytes);
    fs::permissions(dir.path() / name, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                          fs::perms::others_exec));
  }
}

// The run in a session of its own, so that it has no controlling terminal
// whoever runs the tests.
testing::ProcessResult run_in_shell(const TempDir& dir, const std::string& script, const std::string& user) {
  return testing::run_process(dir.path(), {"/usr/bin/setsid", "--wait", "/bin/bash", "-c", script}, user);
}

TEST(StandardError, OneLineTellsAFailureWhereNoReportWentAlready) {
  const struct {
    const char* name;
    const char* arguments;
    const char* redirections;
    std::string output;  // captured standard output
    std::string errors;  // captured standard error
    int status;
    const char* file = nullptr;  // a file of the case, and what it holds after the run
    std::string bytes = {};
  } cases[] = {
      {"a run-time error, standard output a pipe", "r.txt,*.txt", "", kBadName, kBadNameLine, 255},
      {"the report missing", "nosuch.txt", "", not_found_report("NOSUCH.TXT"), kNotFoundLine, 1},
      {"a normal end tells nothing", "r.txt,s.txt", "", kReport, "", 0, "S.TXT", kReport},
      {"standard output a file", "r.txt,*.txt", "> O.TXT", "", kBadNameLine, 255, "O.TXT", kBadName},
      {"standard output thrown away", "nosuch.txt", "> /dev/null", "", kNotFoundLine, 1},
      {"a failure after the summary file was opened", "long.txt,s.txt", "> /dev/null", "",
       "verider: Illegal function call at 1F3C:00DE\n", 255, "S.TXT", "S U M M A R Y\r\nok\r\n"},
      {"standard error the descriptor of a file standard output is", "r.txt,*.txt", "> O.TXT 2>&1", "", "", 255,
       "O.TXT", kBadName},
      {"standard error the file standard output is, opened again", "r.txt,*.txt", "> O.TXT 2>> O.TXT", "", "", 255,
       "O.TXT", kBadName},
      {"standard error the pipe standard output is", "r.txt,*.txt", "2>&1 | cat", kBadName, "", 255},
      {"standard error into the report", "r.txt,*.txt", "2>> r.txt", kBadName, "", 255},
      {"standard error into the summary file", "long.txt,s.txt", "> /dev/null 2>> S.TXT", "", "", 255, "S.TXT",
       "S U M M A R Y\r\nok\r\n"},
      {"standard error into the summary file, the echo lost", "r.txt,s.txt", "> /dev/full 2>> S.TXT", "", "", 3,
       "S.TXT", kReport},
      {"standard error closed: the summary file takes no descriptor 2", "r.txt,s.txt", "> /dev/full 2>&-", "", "",
       3, "S.TXT", kReport},
      {"standard error closed, a failure", "r.txt,*.txt", "2>&-", kBadName, "", 255},
      {"standard output closed: the echo lost", "r.txt,s.txt", ">&-", "", kEchoClosed, 3, "S.TXT", kReport},
      {"standard output closed, a failure: the failure told last", "r.txt,*.txt", ">&-", "",
       kEchoClosed + kBadNameLine, 255},
      {"standard output closed, the report missing", "nosuch.txt", ">&-", "", kEchoClosed + kNotFoundLine, 3},
      {"standard output closed, nothing to echo", "none.txt,s.txt", ">&-", "", "", 0, "S.TXT", ""},
      {"all three closed", "r.txt,s.txt", "<&- >&- 2>&-", "", "", 3, "S.TXT", kReport},
      {"standard input closed", "r.txt,s.txt", "<&-", kReport, "", 0, "S.TXT", kReport},
      {"standard output into the report: the report on standard error, once", "r.txt", ">> r.txt", "",
       failure_report("File already open", call_site::kOpenInput), 255},
      {"both into the report: nowhere without a terminal", "r.txt", ">> r.txt 2>> r.txt", "", "", 255},
      {"both into the summary file", "r.txt,s.txt", ">> S.TXT 2>> S.TXT", "", "", 255, "S.TXT", kOlderSummary},
      {"standard output into the summary file, standard error into the report", "r.txt,s.txt", ">> S.TXT 2>> r.txt",
       "", "", 255, "S.TXT", kOlderSummary},
  };
  for (const std::string& user : users()) {
    SCOPED_TRACE(user.empty() ? "as this user" : "as an ordinary user");
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ": verider " + c.arguments + " " + c.redirections);
      TempDir dir;
      set_up(dir);
      const std::string script = testing::verider_binary(user) + " " + c.arguments + " " + c.redirections +
                                 "; echo -n ${PIPESTATUS[0]} > status";
      const testing::ProcessResult result = run_in_shell(dir, script, user);
      ASSERT_FALSE(result.timed_out);
      EXPECT_EQ(dir.read("status"), std::to_string(c.status));
      EXPECT_EQ(result.output, c.output);
      EXPECT_EQ(result.errors, c.errors);
      EXPECT_EQ(dir.read("r.txt"), kReport);
      if (c.file != nullptr) {
        EXPECT_EQ(dir.read(c.file), c.bytes) << c.file;
      }
    }
  }
}

// The descriptors of the process running in `directory`, each with what it
// leads to; empty when none runs there.
std::map<int, std::string> descriptors_of_process_in(const fs::path& directory) {
  std::map<int, std::string> out;
  for (const auto& process : fs::directory_iterator("/proc")) {
    const std::string pid = process.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (fs::read_symlink(process.path() / "cwd", error) != directory || error) continue;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", error)) {
      out[std::stoi(fd.path().filename().string())] = fs::read_symlink(fd.path(), error).string();
    }
  }
  return out;
}

TEST(StandardError, ClosedStandardDescriptorsAreNoFileOfTheRun) {
  std::string report = "S U M M A R Y\r\n";
  for (int i = 0; i < 20000; ++i) report += "line " + std::to_string(i) + "\r\n";
  for (const std::string& user : users()) {
    SCOPED_TRACE(user.empty() ? "as this user" : "as an ordinary user");
    TempDir dir;
    dir.write("r.txt", report);
    // Standard input and error closed; standard output a pipe nobody reads
    // yet, so that the run stops in the echo with both files open.
    testing::StartedProcess run(
        dir.path(), {"/bin/bash", "-c", "exec " + testing::verider_binary(user) + " r.txt,s.txt <&- 2>&-"}, user);
    ASSERT_TRUE(run.wait_until_output_is_full(std::chrono::seconds(10)));
    const std::map<int, std::string> open = descriptors_of_process_in(dir.path());
    EXPECT_EQ(open.at(0), "/dev/null");
    EXPECT_EQ(open.at(2), "/dev/null");
    size_t files = 0;
    for (const auto& [fd, target] : open) {
      if (target == dir.host("r.txt") || target == dir.host("S.TXT")) {
        EXPECT_GT(fd, 2) << target;
        ++files;
      }
    }
    EXPECT_EQ(files, 2u);
    const testing::ProcessResult result = run.finish(std::chrono::seconds(20));
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.output == report);
    EXPECT_TRUE(dir.read("S.TXT") == report);
  }
}

// What a run shows on its controlling terminal, a raw pseudo terminal,
// which its standard output and error are until `redirect` (in the child,
// before it becomes `user`) sets them up otherwise.
struct TerminalRun {
  std::string shown;
  int status = -1;
};

TerminalRun run_at_terminal(const TempDir& dir, const std::string& arguments, const std::function<void()>& redirect,
                            const std::string& user) {
  testing::RawPty pty(80, 25);
  TerminalRun run;
  if (pty.terminal < 0) return run;
  const std::string binary = testing::verider_binary(user);
  const pid_t child = ::fork();
  if (child == 0) {
    pty.make_controlling_in_child();
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    ::dup2(pty.terminal, 1);
    ::dup2(pty.terminal, 2);
    redirect();
    ::close(pty.master);
    ::close(pty.terminal);
    if (!user.empty() && testing::running_as_root()) {
      const auto id = static_cast<uid_t>(std::atoi(user.c_str()));
      if (!testing::drop_to(id, id)) ::_exit(125);
    }
    ::setenv("TERM", "dumb", 1);
    ::execl(binary.c_str(), binary.c_str(), arguments.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  std::string shown;
  while (::waitpid(child, &status, WNOHANG) == 0) shown += pty.received();
  shown += pty.received();
  run.shown = shown;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(StandardError, AtATerminalTheReportShownThereIsAllThatIsTold) {
  if (testing::Pty probe; probe.terminal < 0) GTEST_SKIP() << "no pseudo terminals here";
  const struct {
    const char* name;
    const char* arguments;
    const char* into;  // a file that descriptors `redirected` lead to, the others the terminal
    std::vector<int> redirected;
    std::string shown;  // found among what the terminal shows
    std::string bytes;  // what `into` holds after the run
  } cases[] = {
      {"standard output and error into the report", "r.txt", "r.txt", {1, 2},
       failure_report("File already open", call_site::kOpenInput), kReport},
      {"standard output and error into the summary file", "r.txt,s.txt", "S.TXT", {1, 2},
       failure_report("File already open", call_site::kOpenOutput), kOlderSummary},
      {"standard error a file", "r.txt,*.txt", "E.TXT", {2}, "Bad file name in module VERIDER  at address 1F3C:00BF",
       ""},
  };
  for (const std::string& user : users()) {
    SCOPED_TRACE(user.empty() ? "as this user" : "as an ordinary user");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      TempDir dir;
      set_up(dir);
      const std::string into = dir.host(c.into);
      const TerminalRun run = run_at_terminal(
          dir, c.arguments,
          [&] {
            const int fd = ::open(into.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
            for (const int redirected : c.redirected) ::dup2(fd, redirected);
          },
          user);
      EXPECT_EQ(run.status, 255);
      EXPECT_NE(run.shown.find(c.shown), std::string::npos) << run.shown;
      EXPECT_EQ(run.shown.find("verider:"), std::string::npos) << run.shown;
      EXPECT_EQ(dir.read(c.into), c.bytes);
      EXPECT_EQ(dir.read("r.txt"), kReport);
    }
  }
}

}  // namespace
}  // namespace verider
