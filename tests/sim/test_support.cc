/*
 * Builds the simulated machine that the tests run the program on, and the texts they expect back
 * from it. A run starts from machine_with_report(), must be given its faults before run_program()
 * is called, and is read back from the machine's files and recorded output. The expected texts are
 * spelled out here byte for byte, down to the line ends.
 */
#include "test_support.h"

#include <cstdio>

#include "app/main_routine.h"

namespace verider::testing {

sim::SimMachine machine_with_report(const std::string& report, const std::string& tail) {
  sim::SimMachine machine;
  machine.set_current_directory('C', "WORK");
  machine.add_file("C:\\WORK\\R.TXT", report);
  machine.tail = tail;
  machine.stdout_redirected = true;
  return machine;
}

RunOutcome simulated_run(const std::string& report, int failing_read, int short_write, uint16_t accepted) {
  sim::SimMachine machine = machine_with_report(report);
  if (failing_read > 0) machine.fail(sim::Op::read, critical_failure(critical_code::kGeneralFailure, false), failing_read);
  if (short_write > 0) machine.short_write(short_write, accepted);
  RunOutcome out;
  out.status = run_program(machine);
  // A missing summary file reads as an empty one here, so a RunOutcome does not tell the two
  // apart.
  out.summary = machine.file("C:\\WORK\\S.TXT").value_or("");
  out.output = machine.standard_output;
  return out;
}

// `first` must not be above the number of calls recorded; when it is equal, the result is empty.
std::vector<sim::Call> calls_after(const sim::SimMachine& machine, size_t first) {
  return {machine.calls.begin() + static_cast<std::ptrdiff_t>(first), machine.calls.end()};
}

std::string lines_of(const std::vector<std::string>& lines, std::string_view end) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += end;
  }
  return out;
}

std::string failure_report(std::string_view text, uint16_t site) {
  char location[16];
  std::snprintf(location, sizeof location, "%04X:%04X", kCodeSegment, site);
  return "\r\n" + std::string(text) + " in module VERIDER  at address " + location + "\r\n";
}

std::string not_found_report(std::string_view name) {
  std::string report = " \r\nREZodu: ERROR! Input File (";
  report += name;
  report += ") NOT FOUND! ....\r\n\x07\x07";
  return report;
}

std::string summary_of_control_bytes(char byte, size_t count) {
  const std::string marker = "S U M M A R Y\r\n";
  switch (byte) {
    case '\r': {
      std::string out = marker;
      for (size_t i = 0; i < count; ++i) out += "\r\n";  // empty lines
      return out;
    }
    // LFs don't end the line, so all of them join into one: 32,766 still give a line, while 32,767
    // leave the marker alone.
    case '\n': return count > 32766 ? marker : marker + std::string(count, '\n') + "\r\n";  // one line
    case '\0': return marker + "\r\n";  // one empty line
    default: return marker;             // Ctrl-Z: the data ends
  }
}

}  // namespace verider::testing
