// Hostile input: command tails with every byte value, names at and past
// every limit, reports made of one control byte only. No run may crash,
// hang, or read or write anything but the files it names.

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
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::failure_report;
using testing::run_program;
using testing::TempDir;

const std::string kReport = "S U M M A R Y\r\nline\r\n\xC0\r\n";

// Tails with the byte b first, alone, inside the input name and at the end
// of the output name: every name the run may write starts with S.
std::vector<std::string> tails_with(char b) {
  const std::string s(1, b);
  return {s, s + "r.txt,s.txt", "r" + s + ".txt,s.txt", "r.txt,s" + s, "r.txt,s" + s + "t"};
}

TEST(BadInput, CommandTailsWithEveryByteValue) {
  for (int value = 0; value < 256; ++value) {
    for (const std::string& tail : tails_with(static_cast<char>(value))) {
      SCOPED_TRACE(::testing::PrintToString(tail));
      sim::SimMachine machine = testing::machine_with_report(kReport, tail);
      machine.add_file("C:\\WORK\\KEEP.TXT", "keep");
      machine.add_file("C:\\KEEP.TXT", "keep");
      const std::vector<std::string> before = machine.paths();
      const int status = run_program(machine);
      EXPECT_TRUE(status == 0 || status == 1 || status == 255) << status;
      EXPECT_EQ(machine.file("C:\\WORK\\R.TXT"), kReport);
      EXPECT_EQ(machine.file("C:\\WORK\\KEEP.TXT"), "keep");
      EXPECT_EQ(machine.file("C:\\KEEP.TXT"), "keep");
      for (const std::string& path : machine.paths()) {
        if (std::find(before.begin(), before.end(), path) == before.end()) {
          EXPECT_TRUE(path.starts_with("C:\\WORK\\S")) << path;
        }
      }
      // Only the report is opened for reading; what is opened for writing
      // or made is a name starting with S, in the working directory.
      for (const std::string& call : machine.calls) {
        if (call.starts_with("open ") && call.ends_with(" 40")) {
          // A name of a directory ("." or "\\") names no report: its open is refused.
          const std::string path = call.substr(5, call.size() - 8);
          const bool directory = (machine.attributes(path).value_or(0) & attribute::kDirectory) != 0;
          EXPECT_TRUE(directory || machine.identity(path) == machine.identity("C:\\WORK\\R.TXT")) << call;
        } else if (call.starts_with("open ") || call.starts_with("create ")) {
          EXPECT_TRUE(call.substr(call.find(' ') + 1).starts_with("C:\\WORK\\S")) << call;
        }
      }
      EXPECT_EQ(machine.open_handles(), 0u);
    }
  }
}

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

TEST(BadInput, NamesAtAndPastEveryLimit) {
  // 13 directories of 8 bytes: a name of 9 bytes there makes a full path of
  // 129 bytes (the command tail holds at most 126).
  std::string deep;
  for (int i = 0; i < 13; ++i) deep += (i == 0 ? "D" : "\\D") + std::to_string(1000000 + i);
  const std::string here = "C:\\" + deep + "\\";
  ASSERT_EQ(here.size(), 120u);
  constexpr bool kDeep = true;
  const struct {
    const char* name;
    bool deep;  // in the deep directory, else in C:\\WORK
    std::string tail;
    int status;
    std::string output;  // the summary written, when it is written
    std::string shown;   // what standard output shows otherwise
  } cases[] = {
      {"a tail of 126 bytes is taken whole", !kDeep, std::string(121, ' ') + "r.txt", 0, "SUMMARY.KPX", ""},
      {"a tail of 127 bytes is cut at 126", !kDeep, std::string(122, ' ') + "r.txt", 1, "",
       testing::not_found_report("R.TX")},
      {"8 name bytes", !kDeep, "r.txt,abcdefgh", 0, "ABCDEFGH", ""},
      {"a 9th name byte begins the extension", !kDeep, "r.txt,abcdefghi", 0, "ABCDEFGH.I", ""},
      {"3 extension bytes", !kDeep, "r.txt,n.abc", 0, "N.ABC", ""},
      {"a 4th extension byte is dropped", !kDeep, "r.txt,n.abcd", 0, "N.ABC", ""},
      {"a summary at 129 bytes", kDeep, "r.txt,abcdef.su", 0, "ABCDEF.SU", ""},
      {"a summary at 130 bytes", kDeep, "r.txt,abcdefg.su", 255, "",
       failure_report("Bad file name", call_site::kOpenOutput)},
      {"a report at 129 bytes", kDeep, "abcdef.tx,r.su", 0, "R.SU", ""},
      {"a report at 130 bytes", kDeep, "abcdefg.tx,r.su", 255, "",
       failure_report("Bad file name", call_site::kFirstMatch)},
      // A byte dropped beyond a full extension counts while it stands.
      {"a report at 128 bytes, and blanks", kDeep, "abcd.txt" + std::string(9, ' ') + ",r.su", 0, "R.SU", ""},
      {"a report at 129 bytes, and a blank", kDeep, "abcde.txt ,r.su", 255, "",
       failure_report("Bad file name", call_site::kFirstMatch)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimMachine machine;
    machine.set_current_directory('C', c.deep ? deep : "WORK");
    const std::string directory = c.deep ? here : "C:\\WORK\\";
    for (const char* report : {"R.TXT", "ABCDEF.TX", "ABCDE.TXT", "ABCD.TXT"}) {
      machine.add_file(directory + report, kReport);
    }
    machine.tail = c.tail;
    machine.stdout_redirected = true;
    EXPECT_EQ(run_program(machine), c.status);
    if (c.output.empty()) {
      EXPECT_EQ(machine.standard_output, c.shown);
    } else {
      EXPECT_EQ(machine.standard_output, kReport);
      EXPECT_EQ(machine.file(directory + c.output), kReport);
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

struct OnlyOneByte {
  char byte;
  size_t count;
};

// What a report of the marker line and then count times one byte gives.
std::string expected_summary(const OnlyOneByte& c) {
  const std::string marker = "S U M M A R Y\r\n";
  switch (c.byte) {
    case '\r': {
      std::string out = marker;
      for (size_t i = 0; i < c.count; ++i) out += "\r\n";  // empty lines
      return out;
    }
    case '\n': return c.count > 32766 ? marker : marker + std::string(c.count, '\n') + "\r\n";  // one line
    case '\0': return marker + "\r\n";  // one empty line
    default: return marker;             // Ctrl-Z: the data ends
  }
}

TEST(BadInput, ReportsOfOneControlByteOnly) {
  std::vector<OnlyOneByte> cases;
  for (const char byte : {'\r', '\n', '\0', '\x1A'}) {
    for (const size_t count : {1, 511, 512, 513, 32766, 32767, 70000}) cases.push_back({byte, count});
  }
  for (const auto& c : cases) {
    for (const bool with_marker : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.byte)) + " x " + std::to_string(c.count) +
                   (with_marker ? " after the marker" : ""));
      const std::string report = (with_marker ? "S U M M A R Y\r\n" : "") + std::string(c.count, c.byte);
      sim::SimMachine machine = testing::machine_with_report(report);
      const bool too_long = c.byte == '\n' && c.count > 32766;
      EXPECT_EQ(run_program(machine), too_long ? 255 : 0);
      const std::string summary = with_marker ? expected_summary(c) : "";
      EXPECT_TRUE(machine.file("C:\\WORK\\S.TXT") == summary);
      if (too_long) {
        EXPECT_TRUE(machine.standard_output == summary + failure_report("Illegal function call", call_site::kReadLine));
      }
      EXPECT_EQ(machine.file("C:\\WORK\\R.TXT"), report);
    }
  }
}

TEST(BadInput, ReportsOfOneControlByteOnlyEndToEnd) {
  TempDir dir;
  for (const char byte : {'\r', '\n', '\0', '\x1A'}) {
    SCOPED_TRACE(static_cast<int>(byte));
    const OnlyOneByte c{byte, 1 << 20};
    const std::string report = "S U M M A R Y\r\n" + std::string(c.count, byte);
    dir.write("r.txt", report);
    const testing::ProcessResult result = testing::run_verider(dir.path(), {"r.txt,s.txt"});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, byte == '\n' ? 255 : 0);
    EXPECT_TRUE(dir.read("S.TXT") == expected_summary(c));
    EXPECT_TRUE(dir.read("r.txt") == report);
  }
}

}  // namespace
}  // namespace verider
