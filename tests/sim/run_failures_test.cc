// Whole runs on the simulated machine that fail halfway: a full disk, an
// over-long line, a failure before anything was copied, every kind of
// critical error; and what every end gives back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/main_routine.h"
#include "rule_tables.h"
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

using testing::failure_report;
using testing::machine_with_report;
using testing::run_program;

// n lines of 30 bytes and CR LF, the first one the marker line: 16 lines
// fill a 512-byte block exactly.
std::string blocks_of_lines(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    std::string line = i == 0 ? "S U M M A R Y" : "line " + std::to_string(i);
    line.resize(30, '.');
    out += line + "\r\n";
  }
  return out;
}

TEST(FailureReport, DiskFullKeepsWhatTheDiskTookAndStopsTheEcho) {
  const std::string lines = blocks_of_lines(40);
  const struct {
    const char* name;
    int nth_write;  // 1 is the cut, 2 and 3 the blocks written while copying, 4 the rest at the close
    uint16_t accepted;
    size_t on_disk;
    size_t echoed;  // the echo stops before the line whose print found the disk full
    uint16_t site;
  } cases[] = {
      {"no room for the second block", 3, 0, 512, 32 * 32, call_site::kPrintToFile},
      {"room for part of the second block", 3, 100, 612, 32 * 32, call_site::kPrintToFile},
      {"no room for the rest at the close", 4, 0, 1024, 40 * 32, call_site::kCloseFiles},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimMachine machine = machine_with_report(lines);
    machine.add_file("C:\\WORK\\S.TXT", std::string(4000, 'o'));
    machine.short_write(c.nth_write, c.accepted);
    EXPECT_EQ(run_program(machine), exit_status::kFailure);
    EXPECT_EQ(machine.standard_output, lines.substr(0, c.echoed) + failure_report("Disk full", c.site));
    EXPECT_EQ(machine.file("C:\\WORK\\S.TXT"), lines.substr(0, c.on_disk));
    EXPECT_EQ(machine.file("C:\\WORK\\R.TXT"), lines);
    EXPECT_EQ(machine.open_handles(), 0u);
  }
}

TEST(FailureReport, OutOfMemoryWhileClosingIsReportedLikeASecondFailure) {
  // The host runs out of memory in the second read (of the line after the
  // first block, at the end-of-file test), and again in the close of the
  // summary file on the failure path: two reports at that call site, the
  // summary with the lines copied, every file closed, one prompt.
  const std::string lines = blocks_of_lines(40);
  for (const bool at_console : {false, true}) {
    SCOPED_TRACE(at_console ? "at the console" : "standard output redirected");
    sim::SimMachine machine = machine_with_report(lines);
    machine.stdout_redirected = !at_console;
    machine.fail_allocation(sim::Op::read, 2);
    // The first close is the one right after the summary file's create.
    machine.fail_allocation(sim::Op::close, 2);
    EXPECT_EQ(run_program(machine), exit_status::kFailure);
    const std::string reports = failure_report("Out of memory", call_site::kEndOfFile) +
                                failure_report("Out of memory", call_site::kEndOfFile);
    EXPECT_EQ(machine.standard_output,
              at_console ? reports + "\r\nHit any key to return to system\r\n" : lines.substr(0, 16 * 32) + reports);
    EXPECT_EQ(machine.key_waits, at_console ? 1 : 0);
    EXPECT_EQ(machine.file("C:\\WORK\\S.TXT"), lines.substr(0, 16 * 32));
    EXPECT_EQ(machine.open_handles(), 0u);
  }
}

TEST(FailureReport, OverLongLineIsAnIllegalFunctionCallAtTheRead) {
  const std::string kept = "S U M M A R Y\r\nkept\r\n";
  const std::string report = kept + std::string(32767, 'L') + "\r\nnever read\r\n";
  sim::SimMachine machine = machine_with_report(report);
  EXPECT_EQ(run_program(machine), exit_status::kFailure);
  EXPECT_EQ(machine.standard_output, kept + failure_report("Illegal function call", call_site::kReadLine));
  EXPECT_EQ(machine.file("C:\\WORK\\S.TXT"), kept);
  EXPECT_EQ(machine.open_handles(), 0u);
}

TEST(FailureReport, AFailureBeforeAnyLineWasCopiedEmptiesAnOlderSummary) {
  const std::string report = "heading\r\n" + std::string(600, 'x') + "\r\nS U M M A R Y\r\n";
  const struct {
    const char* name;
    int nth_read;
    DosFailure failure;
    std::string text;
    uint16_t site;
  } cases[] = {
      {"the first read", 1, critical_failure(critical_code::kNotReady, false), "Disk not ready", call_site::kEndOfFile},
      {"a read inside the second line", 2, dos_failure(dos_error::kAccessDenied), "Path/File access error",
       call_site::kReadLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimMachine machine = machine_with_report(report);
    machine.add_file("C:\\WORK\\S.TXT", "an older summary\r\n");
    machine.fail(sim::Op::read, c.failure, c.nth_read);
    EXPECT_EQ(run_program(machine), exit_status::kFailure);
    EXPECT_EQ(machine.standard_output, failure_report(c.text, c.site));
    EXPECT_EQ(machine.file("C:\\WORK\\S.TXT"), "");
    EXPECT_EQ(machine.open_handles(), 0u);
  }
}

TEST(FailureReport, EveryRowOfTheCriticalErrorTable) {
  for (const rules::CriticalRow& row : rules::kCriticalErrors) {
    SCOPED_TRACE(rules::name_of(row));
    sim::SimMachine machine = machine_with_report("S U M M A R Y\r\n");
    machine.next_extended_error = row.extended;
    machine.fail(sim::Op::read, critical_failure(row.code, row.character_device));
    EXPECT_EQ(run_program(machine), exit_status::kFailure);
    EXPECT_EQ(machine.standard_output, failure_report(rules::text_of(row.error), call_site::kEndOfFile));
    EXPECT_EQ(machine.open_handles(), 0u);
  }
}

TEST(EndSequence, GivesTheBreakSettingBackAfterEveryEnd) {
  const struct {
    const char* name;
    const char* tail;
    bool fail_read;
    int status;
  } ends[] = {
      {"normal end", "r.txt,s.txt", false, exit_status::kSuccess},
      {"not found", "none.txt", false, exit_status::kNotFound},
      {"failed open", "r.txt,*.txt", false, exit_status::kFailure},
      {"failed read", "r.txt,s.txt", true, exit_status::kFailure},
  };
  for (const auto& end : ends) {
    for (const bool before : {false, true}) {
      SCOPED_TRACE(std::string(end.name) + (before ? ", break on" : ", break off"));
      sim::SimMachine machine = machine_with_report("S U M M A R Y\r\n");
      machine.tail = end.tail;
      machine.break_flag = before;
      if (end.fail_read) machine.fail(sim::Op::read, critical_failure(critical_code::kNotReady, false));
      EXPECT_EQ(run_program(machine), end.status);
      EXPECT_EQ(machine.break_flag, before);
      // Off from before the main routine's first step to the end.
      std::vector<std::string> settings;
      for (const sim::Call& call : machine.calls) {
        if (call.op == sim::Op::command_tail || call.op == sim::Op::set_break_checking) settings.push_back(call.text());
      }
      EXPECT_EQ(settings, (std::vector<std::string>{"set_break_checking 0", "command_tail",
                                                    before ? "set_break_checking 1" : "set_break_checking 0"}));
    }
  }
}

}  // namespace
}  // namespace verider
