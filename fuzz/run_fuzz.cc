// Whole runs on the simulated machine: a fuzzed command tail, report and
// machine state, and one DOS call made to fail. Whatever happens, the run
// ends with a status that matches what it printed, the report and every
// other file are left as they were, the summary file holds the scan's
// result, a part of it, or its old contents, every handle is closed, every
// interrupt vector and the break setting (unless DOS memory was found
// damaged) are given back.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "app/main_routine.h"
#include "files/full_path.h"
#include "line_rules.h"
#include "runtime/errors.h"
#include "runtime/messages.h"
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "run fuzzer: %s\n", what);
  std::abort();
}

const char* const kTails[] = {
    "r.txt,s.txt",  "r.txt",       "r.txt,old.txt", "r.txt,nul",   "r.txt,r.txt",  "r.txt,sub\\new.txt",
    "sub\\x.txt,s.txt", "r.txt ,s.txt", "r.txt,com1:",   "r.txt,lpt1:", "r.txt,scrn:", "r.txt,cons:",
    "r.txt,kybd:",  "r.txt,pipe:",
};

struct Setup {
  std::string tail;
  std::string report;
  bool stdout_redirected = true;
  bool stdin_redirected = false;
  bool old_summary = false;
  bool break_on = false;
  DosVersion version;

  sim::SimMachine machine() const {
    sim::SimMachine m = testing::machine_with_report(report, tail);
    m.add_file("C:\\WORK\\OLD.TXT", std::string(600, 'o'));
    m.add_file("C:\\WORK\\SUB\\X.TXT", "S U M M A R Y\r\nx\r\n");
    m.add_file("C:\\WORK\\RO.TXT", "read-only", attribute::kReadOnly);
    if (old_summary) m.add_file("C:\\WORK\\S.TXT", std::string(700, 's'));
    m.stdout_redirected = stdout_redirected;
    m.stdin_redirected = stdin_redirected;
    m.break_flag = break_on;
    m.dos_version = version;
    m.keys = {'k'};
    return m;
  }
};

using Snapshot = std::map<std::string, std::pair<std::optional<uint8_t>, std::optional<std::string>>>;

Snapshot snapshot(const sim::SimMachine& machine) {
  Snapshot out;
  for (const std::string& path : machine.paths()) out[path] = {machine.attributes(path), machine.file(path)};
  return out;
}

// The full path a name converts to on a fresh machine, unless it cannot be
// opened as a file.
std::optional<std::string> converted(const Setup& setup, std::string_view name) {
  sim::SimMachine machine = setup.machine();
  try {
    const FullPath full = full_path_conversion(machine, name);
    if (!full.wildcard && !name.empty()) return full.path;
  } catch (const RunTimeError&) {
  }
  return std::nullopt;
}

// The report of damaged DOS memory: the text alone, nothing after it.
bool ends_with_memory_damage(std::string_view out) {
  return out.ends_with("\r\nDOS memory-arena error\r\n") || out.ends_with("\r\nFar heap corrupt\r\n");
}

// A failure report, optionally followed by the key prompt, ends the output.
bool ends_with_failure_report(std::string_view out) {
  if (ends_with_memory_damage(out)) return true;
  constexpr std::string_view kPrompt = "\r\nHit any key to return to system\r\n";
  if (out.ends_with(kPrompt)) out.remove_suffix(kPrompt.size());
  constexpr std::string_view kAt = " in module VERIDER  at address 1F3C:";
  if (out.size() < kAt.size() + 6 || !out.ends_with("\r\n")) return false;
  const std::string_view offset = out.substr(out.size() - 6, 4);
  if (offset.find_first_not_of("0123456789ABCDEF") != std::string_view::npos) return false;
  out.remove_suffix(6);
  if (!out.ends_with(kAt)) return false;
  out.remove_suffix(kAt.size());
  const size_t start = out.rfind("\r\n");
  if (start == std::string_view::npos) return false;
  // The text of an error the program knows; a number without text would be a fault.
  const std::string_view text = out.substr(start + 2);
  for (uint16_t number = 1; number <= 255; ++number) {
    if (messages::error_text(number) == text && text != "Unprintable error") return true;
  }
  return false;
}

void check(const Setup& setup, sim::Op op, bool inject, const DosFailure& failure, std::optional<uint16_t> accepted,
           uint16_t extended, int nth) {
  sim::SimMachine machine = setup.machine();
  if (extended != 0) machine.next_extended_error = extended;
  if (inject) {
    if (accepted) {
      machine.short_write(nth, *accepted);
    } else {
      machine.fail(op, failure, nth);
    }
  }
  const Snapshot before = snapshot(machine);
  const auto vectors = machine.vectors;
  const int status = testing::run_program(machine);
  if (machine.vectors != vectors) fault("an interrupt vector was not given back");

  if (status != exit_status::kSuccess && status != exit_status::kNotFound && status != exit_status::kFailure) {
    fault("an exit status other than 0, 1 or 255");
  }
  if (machine.exit_code != status || machine.calls.empty() || machine.calls.back().op != sim::Op::terminate ||
      machine.calls.back().exit_code != status) {
    fault("the run did not end with its exit status");
  }
  // After damaged memory the run ends at once, leaving the break setting off.
  const bool damaged = status == exit_status::kFailure && ends_with_memory_damage(machine.standard_output);
  if (machine.break_flag != (damaged ? false : setup.break_on)) fault("the break setting was not given back");
  if (damaged && machine.key_waits != 0) fault("a key was awaited after damaged memory");
  if (machine.open_handles() > (inject && op == sim::Op::close ? 1u : 0u)) fault("a handle was left open");
  if (machine.key_waits > (status == exit_status::kFailure ? 1 : 0)) fault("a key was awaited where no prompt belongs");

  const auto [input_name, output_name] = split_names(normalise_command_tail(setup.tail));
  const std::optional<std::string> input = converted(setup, input_name);
  const std::optional<std::string> target = converted(setup, output_name);
  const std::optional<FileIdentity> target_file = target ? machine.identity(*target) : std::nullopt;
  const auto is_target = [&](const std::string& path) { return target_file && machine.identity(path) == target_file; };
  const Snapshot after = snapshot(machine);
  for (const auto& [path, state] : after) {
    const auto old = before.find(path);
    if (old == before.end() && !is_target(path)) fault("an entry appeared that is not the summary file");
    if (old != before.end() && old->second != state && !is_target(path)) {
      fault("a file other than the summary file was changed");
    }
  }
  if (after.size() < before.size()) fault("an entry disappeared");

  if (setup.version.major < 2) {
    if (status != exit_status::kSuccess || !machine.standard_output.empty() || before != after) {
      fault("DOS 1 did not end at once");
    }
    return;
  }
  if (setup.version.major == 2 && setup.version.minor < 10) {
    if (status != exit_status::kFailure ||
        machine.standard_output != "\r\nrun-time error R6004\r\n- DOS 2.10 or later required" || before != after) {
      fault("DOS 2.0 did not end with R6004");
    }
    return;
  }
  // (After a normal end the echo itself may end in such text.)
  if (status == exit_status::kFailure && !ends_with_failure_report(machine.standard_output)) {
    fault("status 255 without a failure report at the end");
  }
  if (status == exit_status::kNotFound) {
    // At the console the message is on the display; the bells are DOS's console output.
    const bool shown = machine.standard_output.ends_with(") NOT FOUND! ....\r\n\x07\x07") ||
                       (machine.standard_output.ends_with("\x07\x07") &&
                        machine.screen().find(") NOT FOUND! ....") != std::string::npos);
    if (!shown) fault("status 1 without the not-found report");
    if (before != after) fault("a file was changed although the report was not found");
    return;
  }
  const std::optional<std::string> old_summary = target ? before.count(*target) ? before.at(*target).second
                                                                                 : std::nullopt
                                                        : std::nullopt;
  const std::optional<std::string> summary = target ? machine.file(*target) : std::nullopt;
  const std::optional<std::string> source = input ? machine.file(*input) : std::nullopt;
  if (status == exit_status::kSuccess) {
    if (!source) fault("a run without a report ended normally");
    const reference::Summary expected = reference::summary_of(*source);
    if (expected.too_long) fault("an over-long line did not fail the run");
    // A target that is no file is a DOS device.
    if (summary && *summary != expected.file) fault("the summary file differs from the scan");
    if (summary && setup.stdout_redirected && !inject && machine.standard_output != expected.echo) {
      fault("the echo differs from the scan");
    }
    return;
  }
  if (summary && summary != old_summary) {
    if (!source) fault("a summary file was written without a report");
    const reference::Summary expected = reference::summary_of(*source);
    if (!expected.file.starts_with(*summary)) fault("the summary file after a failure is no part of the scan's result");
  }
}

}  // namespace
}  // namespace verider

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace verider;
  FuzzedDataProvider input(data, size);
  Setup setup;
  const auto tail_choice = input.ConsumeIntegralInRange<size_t>(0, std::size(kTails));
  setup.tail = tail_choice < std::size(kTails) ? kTails[tail_choice] : input.ConsumeRandomLengthString(140);
  const auto flags = input.ConsumeIntegral<uint8_t>();
  setup.stdout_redirected = (flags & 1) != 0;
  setup.stdin_redirected = (flags & 2) != 0;
  setup.old_summary = (flags & 4) != 0;
  setup.break_on = (flags & 8) != 0;
  constexpr DosVersion kVersions[] = {{5, 0}, {3, 30}, {2, 10}, {2, 0}, {1, 0}, {5, 0}, {5, 0}, {5, 0}};
  setup.version = kVersions[(flags >> 4) & 7];

  const auto op = static_cast<sim::Op>(input.ConsumeIntegralInRange(0, static_cast<int>(sim::Op::free_memory)));
  const int kind = input.ConsumeIntegralInRange(0, 3);
  const int nth = input.ConsumeIntegralInRange(1, 48);
  DosFailure failure = dos_failure(input.ConsumeIntegralInRange<uint16_t>(1, 90));
  if (kind == 2) failure = critical_failure(input.ConsumeIntegralInRange<uint8_t>(0, 12), input.ConsumeBool());
  std::optional<uint16_t> accepted;
  if (kind == 3) accepted = input.ConsumeIntegral<uint16_t>();
  constexpr uint16_t kExtended[] = {
      0, 0, dos_error::kSharingViolation, dos_error::kLockViolation, dos_error::kCannotMake, dos_error::kAccessDenied};
  const uint16_t extended = kExtended[input.ConsumeIntegralInRange<size_t>(0, std::size(kExtended) - 1)];
  setup.report = input.ConsumeRemainingBytesAsString();
  check(setup, op, kind != 0, failure, accepted, extended, nth);
  return 0;
}
