// Hostile input on the simulated machine: command tails with every byte
// value, names at and past every limit, reports made of one control byte
// only. No run may crash, hang, or read or write anything but the files it
// names.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/main_routine.h"
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

using testing::failure_report;
using testing::run_program;

const std::string kReport = "S U M M A R Y\r\nline\r\n\xC0\r\n";
// The DOS mode the report is opened with: read access, deny none.
constexpr uint16_t kReportOpenMode = 0x40;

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
      EXPECT_TRUE(status == exit_status::kSuccess || status == exit_status::kNotFound ||
                  status == exit_status::kFailure)
          << status;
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
      // A copy: identity() records calls of its own.
      const std::vector<sim::Call> calls = machine.calls;
      for (const sim::Call& call : calls) {
        if (call.op == sim::Op::open && call.mode == kReportOpenMode) {
          // A name of a directory ("." or "\\") names no report: its open is refused.
          const bool directory = (machine.attributes(call.path).value_or(0) & attribute::kDirectory) != 0;
          EXPECT_TRUE(directory || machine.identity(call.path) == machine.identity("C:\\WORK\\R.TXT")) << call.text();
        } else if (call.op == sim::Op::open || call.op == sim::Op::create) {
          EXPECT_TRUE(call.path.starts_with("C:\\WORK\\S")) << call.text();
        }
      }
      EXPECT_EQ(machine.open_handles(), 0u);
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
      {"a tail of 126 bytes is taken whole", !kDeep, std::string(121, ' ') + "r.txt", exit_status::kSuccess,
       "SUMMARY.KPX", ""},
      {"a tail of 127 bytes is cut at 126", !kDeep, std::string(122, ' ') + "r.txt", exit_status::kNotFound, "",
       testing::not_found_report("R.TX")},
      {"8 name bytes", !kDeep, "r.txt,abcdefgh", exit_status::kSuccess, "ABCDEFGH", ""},
      {"a 9th name byte begins the extension", !kDeep, "r.txt,abcdefghi", exit_status::kSuccess, "ABCDEFGH.I", ""},
      {"3 extension bytes", !kDeep, "r.txt,n.abc", exit_status::kSuccess, "N.ABC", ""},
      {"a 4th extension byte is dropped", !kDeep, "r.txt,n.abcd", exit_status::kSuccess, "N.ABC", ""},
      {"a summary at 129 bytes", kDeep, "r.txt,abcdef.su", exit_status::kSuccess, "ABCDEF.SU", ""},
      {"a summary at 130 bytes", kDeep, "r.txt,abcdefg.su", exit_status::kFailure, "",
       failure_report("Bad file name", call_site::kOpenOutput)},
      {"a report at 129 bytes", kDeep, "abcdef.tx,r.su", exit_status::kSuccess, "R.SU", ""},
      {"a report at 130 bytes", kDeep, "abcdefg.tx,r.su", exit_status::kFailure, "",
       failure_report("Bad file name", call_site::kFirstMatch)},
      // A byte dropped beyond a full extension counts while it stands.
      {"a report at 128 bytes, and blanks", kDeep, "abcd.txt" + std::string(9, ' ') + ",r.su", exit_status::kSuccess,
       "R.SU", ""},
      {"a report at 129 bytes, and a blank", kDeep, "abcde.txt ,r.su", exit_status::kFailure, "",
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

struct OnlyOneByte {
  char byte;
  size_t count;
};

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
      EXPECT_EQ(run_program(machine), too_long ? exit_status::kFailure : exit_status::kSuccess);
      const std::string summary = with_marker ? testing::summary_of_control_bytes(c.byte, c.count) : "";
      EXPECT_TRUE(machine.file("C:\\WORK\\S.TXT") == summary);
      if (too_long) {
        EXPECT_TRUE(machine.standard_output == summary + failure_report("Illegal function call", call_site::kReadLine));
      }
      EXPECT_EQ(machine.file("C:\\WORK\\R.TXT"), report);
    }
  }
}

}  // namespace
}  // namespace verider
