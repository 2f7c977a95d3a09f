// Hostile input to the built binary: command tails with every byte value,
// command lines and names past their limits, reports made of one control
// byte only. No run may crash, hang, or read or write anything but the files
// it names.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/main_routine.h"
#include "process_support.h"
#include "test_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::failure_report;
using testing::TempDir;

const std::string kReport = "S U M M A R Y\r\nline\r\n\xC0\r\n";

TEST(BadInput, CommandTailsWithEveryByteValueEndToEnd) {
  // The byte inside the input name and inside the output name; a byte
  // cannot be NUL in an argument.
  std::vector<std::string> tails;
  for (int value = 1; value < 256; ++value) {
    const std::string b(1, static_cast<char>(value));
    tails.push_back("r" + b + ".txt,s.txt");
    tails.push_back("r.txt,s" + b + "t");
  }
  const std::set<std::string> kept{"r.txt", "keep"};
  // A few runs at a time, each in a directory of its own.
  constexpr size_t kAtOnce = 8;
  for (size_t first = 0; first < tails.size(); first += kAtOnce) {
    const size_t count = std::min(kAtOnce, tails.size() - first);
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<std::unique_ptr<testing::StartedProcess>> runs;
    for (size_t i = 0; i < count; ++i) {
      const TempDir& dir = *dirs.emplace_back(std::make_unique<TempDir>());
      dir.write("r.txt", kReport);
      fs::create_directory(dir.path() / "keep");
      dir.write("keep/k.txt", "keep");
      runs.push_back(std::make_unique<testing::StartedProcess>(
          dir.path(), std::vector<std::string>{testing::verider_binary(), tails[first + i]}));
    }
    for (size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(::testing::PrintToString(tails[first + i]));
      const TempDir& dir = *dirs[i];
      const testing::ProcessResult result = runs[i]->finish(std::chrono::seconds(20));
      EXPECT_FALSE(result.timed_out);
      EXPECT_TRUE(result.status == 0 || result.status == 1 || result.status == 255) << result.status;
      EXPECT_EQ(dir.read("r.txt"), kReport);
      EXPECT_EQ(dir.read("keep/k.txt"), "keep");
      for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(kept.contains(name) || name.starts_with("S")) << ::testing::PrintToString(name);
      }
      EXPECT_FALSE(fs::is_empty(dir.path() / "keep"));
    }
  }
}

TEST(BadInput, CommandLinesLongerThanDosPassesAreRefusedEndToEnd) {
  // 56 steps "./" before the summary's name: LEEDS.SU at 126 bytes; at 127
  // a cut would make LEEDS.SUM that name too.
  std::string steps;
  for (int i = 0; i < 56; ++i) steps += "./";
  const struct {
    const char* name;
    std::vector<std::string> args;
    size_t length;
    const char* summary;  // the file made; none when refused
  } cases[] = {
      {"126 bytes", {"r.txt," + steps + "leeds.su"}, 126, "LEEDS.SU"},
      {"127 bytes", {"r.txt," + steps + "leeds.sum"}, 127, nullptr},
      {"127 bytes in two arguments", {"r.txt,s.txt", std::string(115, 'x')}, 127, nullptr},
      {"4000 bytes", {"r.txt,s.txt", std::string(3988, 'x')}, 4000, nullptr},
  };
  for (const std::string& user : testing::users()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (user.empty() ? "" : ", as an ordinary user"));
      TempDir dir;
      dir.write("r.txt", kReport);
      const testing::ProcessResult result = testing::run_verider(dir.path(), c.args, user);
      size_t entries = 0;
      for (const auto& entry : fs::directory_iterator(dir.path())) entries += entry.exists();
      EXPECT_EQ(dir.read("r.txt"), kReport);
      if (c.summary != nullptr) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, kReport);
        EXPECT_EQ(dir.read(c.summary), kReport);
        EXPECT_EQ(entries, 2u);
        continue;
      }
      // Refused before anything is read or written: nothing on standard
      // output, no summary made.
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.output, "");
      EXPECT_EQ(result.errors,
                "verider: the command line is " + std::to_string(c.length) + " bytes long; DOS takes at most 126\n");
      EXPECT_EQ(entries, 1u);
    }
  }
}

TEST(BadInput, HostNamesAtAndPastTheirLimits) {
  TempDir dir;
  // A host name of 255 bytes, the most Linux allows, is reached by its alias.
  dir.write(std::string(251, 'x') + ".txt", kReport);
  const testing::ProcessResult longest = testing::run_verider(dir.path(), {"xxxxxx~1.txt,s.txt"});
  EXPECT_EQ(longest.status, 0);
  EXPECT_EQ(dir.read("S.TXT"), kReport);
  // Working directories too deep for a full DOS path of 129 bytes, the
  // second one deeper than a host path may be: refused at the lookup.
  const struct {
    int depth;
    size_t name_bytes;
  } deep_directories[] = {{14, 8}, {21, 200}};
  for (const auto& d : deep_directories) {
    SCOPED_TRACE(d.depth);
    const std::string name(d.name_bytes, 'd');
    const std::string script = "top=$PWD; for i in $(seq " + std::to_string(d.depth) + "); do mkdir " + name +
                               " && cd " + name + " || exit 9; done; printf 'S U M M A R Y\\r\\n' > r.txt; " +
                               testing::verider_binary() + " r.txt,s.txt; echo \" $?\"; ls; " +
                               "cd \"$top\" && rm -rf " + name;
    const testing::ProcessResult result = testing::run_process(dir.path(), {"/bin/bash", "-c", script});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.output, failure_report("Bad file name", call_site::kFirstMatch) + " 255\nr.txt\n");
  }
}

TEST(BadInput, ReportsOfOneControlByteOnlyEndToEnd) {
  TempDir dir;
  for (const char byte : {'\r', '\n', '\0', '\x1A'}) {
    SCOPED_TRACE(static_cast<int>(byte));
    constexpr size_t kCount = 1 << 20;
    const std::string report = "S U M M A R Y\r\n" + std::string(kCount, byte);
    dir.write("r.txt", report);
    const testing::ProcessResult result = testing::run_verider(dir.path(), {"r.txt,s.txt"});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, byte == '\n' ? 255 : 0);
    EXPECT_TRUE(dir.read("S.TXT") == testing::summary_of_control_bytes(byte, kCount));
    EXPECT_TRUE(dir.read("r.txt") == report);
  }
}

}  // namespace
}  // namespace verider
