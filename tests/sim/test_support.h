#pragma once
// Small helpers shared by the tests, most of them for the simulated machine.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run.h"
#include "files/files.h"
#include "runtime/errors.h"
#include "sim_machine.h"

namespace verider::testing {

/// Runs the whole program on the machine; returns its exit status.
inline int run_program(sim::SimMachine& machine) {
  Platform platform = machine.platform();
  return run(platform);
}

/// Whether any file number is open.
inline bool any_open(const Files& files) {
  for (uint16_t number = 1; number <= 255; ++number) {
    if (files.find(number) != nullptr) return true;
  }
  return false;
}

/// The run-time error a step raises, or none when it returns.
inline std::optional<uint16_t> raised(const std::function<void()>& step) {
  try {
    step();
  } catch (const RunTimeError& error) {
    return error.number;
  }
  return std::nullopt;
}

/// A machine with the report R.TXT in C:\WORK, the current directory, the
/// command tail `tail` and standard output redirected.
sim::SimMachine machine_with_report(const std::string& report, const std::string& tail = "r.txt,s.txt");

/// What a run of R.TXT,S.TXT gives: its exit status, its summary file and
/// its standard output.
struct RunOutcome {
  int status = -1;
  std::string summary;
  std::string output;
};

/// The run on machine_with_report(), where every DOS call is made at once:
/// with the nth read of the report failing (a general failure) when
/// `failing_read` > 0, and the nth write falling short, taking `accepted`
/// bytes, when `short_write` > 0.
RunOutcome simulated_run(const std::string& report, int failing_read = 0, int short_write = 0,
                         uint16_t accepted = 0);

/// The calls recorded after the first `first` of them: given the count taken
/// before a step, the calls of that step.
std::vector<sim::Call> calls_after(const sim::SimMachine& machine, size_t first);

/// Each line followed by `end`.
std::string lines_of(const std::vector<std::string>& lines, std::string_view end = "\r\n");

/// The exact failure report line of the program for an error text and call site.
std::string failure_report(std::string_view text, uint16_t site);

/// The exact not-found report of the program on redirected standard output.
std::string not_found_report(std::string_view name);

/// The summary of a report made of the marker line and then `count` times one
/// byte: CR, LF, NUL or Ctrl-Z.
std::string summary_of_control_bytes(char byte, size_t count);

}  // namespace verider::testing
