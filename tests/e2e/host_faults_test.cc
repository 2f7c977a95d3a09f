// The built binary against what a Linux host can do to a run: a report
// beyond 4 GB, a report cut short while it is read, output that cannot be
// written. Each case runs as the user running the tests and, when that is
// root, as an ordinary user too.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/main_routine.h"
#include "process_support.h"
#include "test_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using testing::failure_report;
using testing::StartedProcess;
using testing::TempDir;

// "" for the user running the tests; an ordinary user besides, for root.
std::vector<std::string> users() {
  std::vector<std::string> out{""};
  if (testing::running_as_root()) out.push_back("65534");
  return out;
}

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

    // Standard output on /dev/full: the echo is lost, the summary is not; a
    // failure still ends the run with its status.
    const std::string verider = testing::verider_binary(user);
    const struct {
      const char* arguments;
      const char* status;
    } cases[] = {{" r.txt,s.txt", "0\n"}, {" r.txt,*.txt", "255\n"}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.arguments);
      const testing::ProcessResult result = testing::run_process(
          dir.path(), {"/bin/sh", "-c", verider + c.arguments + " >/dev/full; echo $? >&2"}, user);
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.errors, c.status);
    }
    EXPECT_TRUE(dir.read("S.TXT") == report);
    EXPECT_TRUE(dir.read("r.txt") == report);
  }
}

}  // namespace
}  // namespace verider
