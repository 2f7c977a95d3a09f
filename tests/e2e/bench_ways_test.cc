// The bench's harness, verider_ways: the whole run with the scans forced to
// one way. make bench times every way through it, so each way it offers must
// give what the verider command gives, and a way it cannot take must be
// refused before anything is read or written. Under an emulator both run
// there, so that the ways listed are those of the emulated processor.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "process_support.h"

namespace verider {
namespace {

using testing::run_process;
using testing::under_emulator;
using testing::run_verider;
using testing::TempDir;

struct Way {
  std::string name;
  bool offered = false;
  bool taken_by_default = false;
};

std::vector<Way> listed_ways() {
  const auto result = run_process("/", under_emulator({VERIDER_WAYS_BINARY, "--list"}));
  EXPECT_EQ(result.status, 0) << result.errors;
  std::vector<Way> ways;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    Way way;
    std::string offered, rest;
    words >> way.name >> offered;
    std::getline(words, rest);
    way.offered = offered == "offered";
    way.taken_by_default = rest == " default";
    ways.push_back(way);
  }
  return ways;
}

// Long enough for every way's steps, with a line of each rule in the summary
// and near-misses of the marker before it.
std::string report() {
  std::string text;
  for (int i = 0; i < 600; ++i) text += "\xB3 LEEDS 1,204.50 S U M M A R S U M M E R " + std::to_string(i) + "\xB3\r\n";
  text += "        S U M M A R Y\r\n";
  for (int i = 0; i < 300; ++i) text += std::string("row\0with a NUL ", 15) + std::to_string(i) + "\r\n";
  text += "lf\ninside\r\ncr alone\rafter\r\n\r\n";
  text += "\xC0\xC4\xC4\xD9\r\nafter the summary\r\n";
  return text;
}

TEST(BenchWays, EveryOfferedWayRunsAsTheCommandDoes) {
  const std::vector<Way> ways = listed_ways();
  int defaults = 0;
  bool bytewise = false;
  for (const Way& way : ways) {
    defaults += way.taken_by_default;
    EXPECT_TRUE(way.offered || !way.taken_by_default) << way.name;
    bytewise |= way.name == "bytewise" && way.offered;
  }
  EXPECT_EQ(defaults, 1);
  EXPECT_TRUE(bytewise);

  TempDir dir;
  dir.write("REPORT.TXT", report());
  const auto expected = run_verider(dir.path(), {"REPORT.TXT,WANT.TXT"});
  ASSERT_EQ(expected.status, 0) << expected.errors;
  const std::string summary = dir.read("WANT.TXT");
  ASSERT_GT(summary.size(), 300u * 16);
  for (const Way& way : ways) {
    if (!way.offered) continue;
    SCOPED_TRACE(way.name);
    const auto got = run_process(dir.path(), under_emulator({VERIDER_WAYS_BINARY, way.name, "REPORT.TXT,GOT.TXT"}));
    EXPECT_EQ(got.status, expected.status);
    // Compared whole, not shown: they run to thousands of bytes.
    EXPECT_TRUE(got.output == expected.output);
    EXPECT_EQ(got.errors, expected.errors);
    EXPECT_TRUE(dir.read("GOT.TXT") == summary);
  }
}

TEST(BenchWays, AWayItCannotTakeIsRefusedBeforeTheRun) {
  std::vector<std::string> refused{"fastest", ""};
  for (const Way& way : listed_ways()) {
    if (!way.offered) refused.push_back(way.name);
  }
  TempDir dir;
  dir.write("REPORT.TXT", report());
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    const auto result = run_process(dir.path(), under_emulator({VERIDER_WAYS_BINARY, name, "REPORT.TXT,GOT.TXT"}));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_NE(result.errors.find(name.empty() ? "no way named" : name), std::string::npos) << result.errors;
    EXPECT_FALSE(dir.exists("GOT.TXT"));
  }
}

}  // namespace
}  // namespace verider
