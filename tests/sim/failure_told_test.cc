// How a failed run tells the host what it ended with: once, right before the
// end, the message and location of its run-time error report or the input
// name of its not-found report.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/failure_line.h"
#include "app/main_routine.h"
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

using testing::failure_report;
using testing::machine_with_report;
using testing::run_program;

const std::string kReport = "S U M M A R Y\r\nline\r\n\xC0\r\n";

TEST(FailureTold, EveryEndTellsWhatItsReportNamed) {
  const struct {
    const char* name;
    std::string tail;
    std::function<void(sim::SimMachine&)> set_up;
    uint8_t status;
    std::vector<std::string> told;
  } cases[] = {
      {"a normal end", "r.txt,s.txt", nullptr, exit_status::kSuccess, {}},
      {"the report missing", "nosuch.txt,s.txt", nullptr, exit_status::kNotFound,
       {"NOSUCH.TXT: input file not found"}},
      {"its name as the report shows it, blanks kept", "nosuch.txt  ,s.txt", nullptr, exit_status::kNotFound,
       {"NOSUCH.TXT  : input file not found"}},
      {"no name given",
       "",
       [](sim::SimMachine& m) {
         m.add_directory("C:\\EMPTY");
         m.set_current_directory('C', "EMPTY");
       },
       exit_status::kNotFound,
       {"input file not found (no name given)"}},
      {"a run-time error", "r.txt,*.txt", nullptr, exit_status::kFailure, {"Bad file name at 1F3C:00BF"}},
      {"the disk full while copying", "r.txt,s.txt", [](sim::SimMachine& m) { m.short_write(2, 0); },
       exit_status::kFailure, {"Disk full at 1F3C:015C"}},
      {"damaged memory, reported without a location", "r.txt,com1:",
       [](sim::SimMachine& m) { m.fail(sim::Op::allocate_memory, dos_failure(dos_error::kArenaDamaged)); },
       exit_status::kFailure, {"DOS memory-arena error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool at_console : {false, true}) {
      SCOPED_TRACE(at_console ? "at the console" : "standard output redirected");
      sim::SimMachine machine = machine_with_report(kReport, c.tail);
      machine.stdout_redirected = !at_console;
      if (c.set_up) c.set_up(machine);
      EXPECT_EQ(run_program(machine), c.status);
      EXPECT_EQ(machine.failures_told, c.told);
      // Told once, last before the end.
      ASSERT_GE(machine.calls.size(), 2u);
      EXPECT_EQ(machine.calls.back().op, sim::Op::terminate);
      EXPECT_EQ(machine.calls[machine.calls.size() - 2].op == sim::Op::tell_failure, !c.told.empty());
    }
  }
}

TEST(FailureTold, AFailureWhileClosingAfterAnotherTellsTheFirst) {
  // The report's read fails, and so does the close of the summary file on
  // the failure path: two reports, the first one told.
  sim::SimMachine machine = machine_with_report(kReport);
  machine.fail(sim::Op::read, critical_failure(critical_code::kNotReady, false));
  // The first close is the one right after the summary file's create.
  machine.fail(sim::Op::close, dos_failure(dos_error::kInvalidHandle), 2);
  EXPECT_EQ(run_program(machine), exit_status::kFailure);
  EXPECT_EQ(machine.standard_output, failure_report("Disk not ready", call_site::kEndOfFile) +
                                         failure_report("Path/File access error", call_site::kEndOfFile));
  EXPECT_EQ(machine.failures_told, std::vector<std::string>{"Disk not ready at 1F3C:00CB"});
}

TEST(FailureTold, TheLineIsMadeInPlaceAndCutAtItsRoom) {
  EXPECT_EQ(run_time_error_line(err::kPermissionDenied, 0x00A7).text(), "Permission denied at 1F3C:00A7");
  EXPECT_EQ(run_time_error_line(err::kFarHeapCorrupt, 0x00A7).text(), "Far heap corrupt");
  EXPECT_EQ(run_time_error_line(999, 0xABCD).text(), "Unprintable error at 1F3C:ABCD");
  const std::string longest(kMaxCommandTail, 'N');
  EXPECT_EQ(not_found_line(longest).text(), longest + ": input file not found");
  const std::string too_long(FailureLine::kRoom + 10, 'x');
  EXPECT_EQ(not_found_line(too_long).text(), too_long.substr(0, FailureLine::kRoom));
}

}  // namespace
}  // namespace verider
