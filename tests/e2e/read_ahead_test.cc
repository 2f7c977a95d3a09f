// The built binary on reports long enough to be read ahead on a thread
// (when the machine has a processor free for it): a report that shrinks or
// grows while the run is stopped, a read that fails deep in the report,
// and a disk that fills up, each giving what the reads and writes made one
// at a time give.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/main_routine.h"
#include "process_support.h"
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using testing::failure_report;
using testing::StartedProcess;
using testing::TempDir;
using testing::users;

constexpr size_t kMiB = 1024 * 1024;

// The marker line, then numbered lines of 53 bytes and their CR LF up to
// at least `size` bytes: with no C0h the summary runs to the end.
std::string copied_report(size_t size) {
  std::string out = "S U M M A R Y\r\n";
  for (size_t i = 0; out.size() < size; ++i) {
    std::string line = "line " + std::to_string(i);
    out += line + std::string(53 - line.size(), '.') + "\r\n";
  }
  return out;
}

// The threads of process `pid`.
size_t threads_of(int pid) {
  size_t count = 0;
  std::error_code error;
  for (fs::directory_iterator entry("/proc/" + std::to_string(pid) + "/task", error), end; !error && entry != end;
       entry.increment(error)) {
    ++count;
  }
  return count;
}

// Stops process `pid` and waits until each of its threads has stopped.
bool stop(int pid) {
  if (::kill(pid, SIGSTOP) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  while (std::chrono::steady_clock::now() < deadline) {
    bool all = true;
    std::error_code error;
    for (fs::directory_iterator entry(tasks, error), end; !error && entry != end; entry.increment(error)) {
      // The state follows the name, which ends at the last ')'.
      const std::string stat = testing::read_file(entry->path() / "stat");
      const size_t name_end = stat.rfind(')');
      all = all && name_end != std::string::npos && stat.compare(name_end, 3, ") T") == 0;
    }
    if (all && !error) return true;
    ::usleep(1000);
  }
  return false;
}

// Whether a run started a moment ago may have found no processor free for
// a thread: the tests are bound to one, or half the machine's processors
// or more have threads ready to run (the fourth field of /proc/loadavg,
// "3/412", counts them).
bool processors_may_be_busy() {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  const long processors =
      std::min<long>(::sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1,
                     ::sysconf(_SC_NPROCESSORS_ONLN));
  if (processors < 2) return true;
  std::ifstream loadavg("/proc/loadavg");
  double averages[3];
  long ready = 0;
  loadavg >> averages[0] >> averages[1] >> averages[2] >> ready;
  return !loadavg || ready * 2 >= processors;
}

TEST(ReadAhead, AReportChangedWhileTheRunIsStoppedGivesWhatTheReadsFindThen) {
  const std::string report = copied_report(12 * kMiB);
  // The echo taken before the run is stopped: the run and its thread are
  // then reading past 4.25 MiB, where the thread has started, and the
  // echo they can have written since is what the pipe holds.
  const size_t echoed = 5 * kMiB + 256 * 1024;
  // A line end past the furthest the stopped run can have read, by more
  // than a megabyte: the echo waiting in the pipe and in the run's buffer,
  // the block it holds and the thread's ring come to little more than one.
  const size_t cut = report.find("\r\n", echoed + 3 * kMiB) + 2;
  const std::string more = "one more line\r\n\xC0 the end\r\nafter the summary\r\n";
  const struct {
    const char* name;
    bool grow;
    std::string summary;
  } cases[] = {
      {"shrunk", false, report.substr(0, cut)},
      {"grown", true, report + more.substr(0, more.find("after"))},
  };
  // A run that found no processor free has no thread: it is run again, a
  // moment later.
  constexpr int kRuns = 20;
  bool skipped = false;
  for (const std::string& user : users()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (user.empty() ? ", as this user" : ", as an ordinary user"));
      bool thread = false;
      bool busy = false;
      for (int run_number = 0; run_number < kRuns && !thread; ++run_number) {
        TempDir dir;
        dir.write("r.txt", report);
        StartedProcess run(dir.path(), {testing::verider_binary(user), "r.txt,s.txt"}, user);
        // Held in the echo of its first block, long before any thread.
        ASSERT_TRUE(run.wait_until_output_is_full(std::chrono::seconds(20)));
        const size_t alone = threads_of(run.pid());
        ASSERT_TRUE(run.read_output(echoed, std::chrono::seconds(20)));
        ASSERT_TRUE(stop(run.pid()));
        thread = threads_of(run.pid()) == alone + 1;
        if (!thread) {
          busy = busy || processors_may_be_busy();
          ::usleep(20000);
          continue;
        }
        if (c.grow) {
          std::ofstream(dir.path() / "r.txt", std::ios::binary | std::ios::app) << more;
        } else {
          ASSERT_EQ(::truncate(dir.host("r.txt").c_str(), static_cast<off_t>(cut)), 0);
        }
        ASSERT_EQ(::kill(run.pid(), SIGCONT), 0);
        const testing::ProcessResult result = run.finish(std::chrono::seconds(20));
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 0) << "ended by a signal, or failed: " << result.errors;
        EXPECT_TRUE(dir.read("S.TXT") == c.summary) << dir.read("S.TXT").size() << " bytes, not " << c.summary.size();
        EXPECT_TRUE(result.output == c.summary);
      }
      if (!thread && !busy) ADD_FAILURE() << "no reading thread in " << kRuns << " runs, with processors free";
      skipped = skipped || !thread;
    }
  }
  if (skipped) GTEST_SKIP() << "no processor was free for the reading thread in " << kRuns << " runs of a case";
}

TEST(ReadAhead, AReadThatFailsDeepInTheReportEndsTheRunAtThatRead) {
  const std::string report = copied_report(10 * kMiB);
  // In the first block, read before any thread, and deep in the report,
  // read on the thread long before the run gets there.
  for (const size_t fails_at : {size_t{2048}, 6 * kMiB + 7 * 512}) {
    SCOPED_TRACE(fails_at);
    TempDir dir;
    dir.write("r.txt", report);
    const testing::RunOutcome expected = testing::simulated_run(report, static_cast<int>(fails_at / 512) + 1);
    ASSERT_EQ(expected.status, 255);
    ASSERT_TRUE(report.starts_with(expected.summary));
    ASSERT_GT(expected.summary.size(), fails_at - 200);
    const std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
    // The sanitizers' run-time library wants to be loaded first; here the
    // library that makes the reads fail is.
    // The library reaches only a program linked with the shared C library.
    std::vector<std::string> argv = {"/usr/bin/env", std::string("LD_PRELOAD=") + VERIDER_READ_FAULT,
                                     "READ_FAULT_FILE=" + dir.host("r.txt"),
                                     "READ_FAULT_OFFSET=" + std::to_string(fails_at),
                                     "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"};
    for (std::string& word : testing::under_emulator({VERIDER_PRELOADABLE_BINARY, "r.txt,s.txt"})) {
      argv.push_back(std::move(word));
    }
    const testing::ProcessResult got = testing::run_process(dir.path(), argv);
    EXPECT_EQ(got.status, expected.status) << got.errors;
    EXPECT_TRUE(dir.read("S.TXT") == expected.summary) << dir.read("S.TXT").size() << " bytes, not "
                                                       << expected.summary.size();
    EXPECT_TRUE(got.output == expected.output);
    EXPECT_TRUE(dir.read("r.txt") == report);
  }
}

TEST(ReadAhead, AFullDiskStopsTheCopyOfALongReportAtItsByte) {
  // A file-size limit stands for the full disk, far into a report read on
  // the thread (past 4.25 MiB, where it starts when a processor is free for
  // it), and among the last bytes of the copy; no limit is a multiple of
  // 512.
  const std::string report = copied_report(10 * kMiB);
  for (const size_t limit : {5 * kMiB + 3, report.size() - 777}) {
    const testing::RunOutcome expected = testing::simulated_run(report, 0, static_cast<int>(limit / 512 + 2), limit % 512);
    ASSERT_EQ(expected.summary, report.substr(0, limit));
    for (const std::string& user : users()) {
      SCOPED_TRACE(std::to_string(limit) + (user.empty() ? ", as this user" : ", as an ordinary user"));
      TempDir dir;
      dir.write("r.txt", report);
      const testing::ProcessResult got =
          testing::run_process(dir.path(),
                               {"/usr/bin/prlimit", "--fsize=" + std::to_string(limit), testing::verider_binary(user),
                                "r.txt,s.txt"},
                               user);
      EXPECT_EQ(got.status, 255);
      EXPECT_TRUE(dir.read("S.TXT") == expected.summary);
      EXPECT_TRUE(got.output == expected.output);
      EXPECT_TRUE(got.output.ends_with(failure_report("Disk full", call_site::kPrintToFile)));
    }
  }
}

}  // namespace
}  // namespace verider
