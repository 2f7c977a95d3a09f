// The line reader, the block-scanning reader and the summary scan against
// the reference line rules: the fuzzed bytes are a report, read line by line
// through the file layer both ways (the block-scanning one in every way of
// scanning) and then copied by a whole run on the simulated machine.

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "app/main_routine.h"
#include "files/files.h"
#include "lines/line_reader.h"
#include "lines/line_scan.h"
#include "lines/scan_ways.h"
#include "line_rules.h"
#include "runtime/errors.h"
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "line reader fuzzer: %s\n", what.c_str());
  std::abort();
}

// Reads the report through the file layer with `read_all`, which adds each
// line it is given, and checks the lines against the line rules, and that
// only an over-long line fails, with error 5. Returns the calls made.
template <class ReadAll>
std::vector<sim::Call> check_lines(const std::string& reader, const std::string& report,
                                   const reference::ReportLines& expected, ReadAll&& read_all) {
  sim::SimMachine machine;
  machine.add_file("C:\\R.TXT", report);
  Files files(machine, machine);
  std::vector<std::string> lines;
  try {
    files.open_file("R.TXT", 1, -1, 0x4101);
    read_all(files, lines);
    if (expected.too_long) fault(reader + " delivered a line longer than the longest");
  } catch (const RunTimeError& error) {
    if (error.number != err::kIllegalFunctionCall || !expected.too_long) fault(reader + " raised an error");
  }
  if (lines != expected.lines) fault(reader + ": the lines differ from the line rules");
  return machine.calls;
}

void check_reader(const std::string& report, const reference::ReportLines& expected) {
  const std::vector<sim::Call> calls =
      check_lines("the line input", report, expected, [](Files& files, std::vector<std::string>& lines) {
        std::string line;
        while (end_of_file(files, 1) == 0) {
          select_input(files, 1);
          read_line(files, "", line);
          lines.push_back(line);
        }
      });
  // The data ends at the first Ctrl-Z: nothing after the block holding it
  // is read, and without one a read of 0 bytes ends the file.
  const size_t ctrl_z = report.find('\x1A');
  const size_t most = ctrl_z == std::string::npos ? (report.size() + 511) / 512 + 1 : ctrl_z / 512 + 1;
  const size_t reads = sim::calls_of(calls, sim::Op::read).size();
  if (reads > most) fault("more blocks were read than the data needs");
}

// The block-scanning reader gives the same lines, and as many of them
// before an over-long line fails, in every way this processor offers.
void check_scanner(const std::string& report, const reference::ReportLines& expected) {
  const ScanWay& before = way_in_use();
  for (const ScanWay* way : built_ways()) {
    if (!way->offered()) continue;
    use_way(*way);
    check_lines("the block-scanning reader, way " + std::string(way->name), report, expected,
                [](Files& files, std::vector<std::string>& lines) {
                  LineScanner scanner(files, 1);
                  while (!scanner.at_end()) lines.emplace_back(scanner.read_line());
                });
  }
  use_way(before);
}

void check_run(const std::string& report) {
  const reference::Summary expected = reference::summary_of(report);
  sim::SimMachine machine = testing::machine_with_report(report);
  const int status = testing::run_program(machine);
  if (machine.file("C:\\WORK\\R.TXT") != report) fault("the report was changed");
  if (expected.too_long) {
    if (status != 255) fault("an over-long line did not fail the run");
    const std::string report = testing::failure_report("Illegal function call", call_site::kReadLine);
    if (machine.standard_output != expected.echo + report) {
      fault("an over-long line did not end the echo with its report");
    }
  } else {
    if (status != 0) fault("the run failed");
    if (machine.standard_output != expected.echo) fault("the echo differs from the scan");
  }
  if (machine.file("C:\\WORK\\S.TXT") != expected.file) fault("the summary file differs from the scan");
  if (machine.open_handles() != 0) fault("a handle was left open");
}

}  // namespace
}  // namespace verider

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string report(reinterpret_cast<const char*>(data), size);
  const verider::reference::ReportLines expected = verider::reference::report_lines(report);
  verider::check_reader(report, expected);
  verider::check_scanner(report, expected);
  verider::check_run(report);
  return 0;
}
