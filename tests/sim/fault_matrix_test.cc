// Every DOS call of a representative run made to fail in turn, with every
// failure that call can return. The cases come from the call log of a clean
// run; what each case must give comes from the small tables below, written
// from the error tables the program follows, not from the program's code.
// Each case must end with the right report at the right call site, keep the
// report as it was, leave in the summary exactly what the disk accepted,
// close every handle and give back the break setting and every interrupt
// vector.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/main_routine.h"
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

using testing::failure_report;
using testing::lines_of;
using testing::run_program;

const std::map<uint16_t, std::string> kTexts = {
    {7, "Out of memory"},
    {24, "Device timeout"},   {25, "Device fault"},       {27, "Out of paper"},
    {53, "File not found"},   {57, "Device I/O error"},   {61, "Disk full"},
    {67, "Too many files"},   {68, "Device unavailable"}, {70, "Permission denied"},
    {71, "Disk not ready"},   {72, "Disk-media error"},   {75, "Path/File access error"},
    {76, "Path not found"},
};

// Where in the run a DOS call is made.
enum class Step {
  startup_device_info,
  conversion,  // drive test and current directory of a name being converted
  find_first,
  input_open,
  input_device_info,
  output_open,
  output_create,
  output_close_after_create,
  output_reopen,
  output_device_info,
  output_set_device_info,
  read,
  write,
  close,
};

struct Call {
  sim::Call logged;  // as the clean run recorded it
  sim::Op op;
  int nth = 0;  // among the calls of op that the machine counts
  Step step;
  uint16_t site = 0;
  size_t echo_before = 0;     // bytes on standard output before the call
  size_t summary_before = 0;  // bytes written to the summary before the call
  size_t count = 0;           // what a write asks for
  bool on_device = false;     // a write or close of a summary that is a character device
  bool after_create = false;  // the summary file was created before the call
  bool in_loop = false;       // after both files were opened
};

struct Injected {
  std::string name;
  DosFailure failure;
  uint16_t extended = 0;  // what extended_error() then says, when not the code itself
  std::optional<uint16_t> accepted;  // a short write that takes only this many bytes
  bool out_of_memory = false;        // the call throws std::bad_alloc
};

Injected refused(std::string name, DosFailure failure, uint16_t extended = 0) {
  return {std::move(name), std::move(failure), extended, std::nullopt};
}

struct Outcome {
  enum class Kind { as_clean, not_found, error } kind;
  uint16_t error = 0;
};

constexpr Outcome kAsClean{Outcome::Kind::as_clean};
constexpr Outcome kNotFound{Outcome::Kind::not_found};
constexpr Outcome error(uint16_t number) { return {Outcome::Kind::error, number}; }

bool sharing(uint16_t extended) { return extended == 32 || extended == 33; }

// After DOS refuses access: a sharing or lock violation, or anything else.
uint16_t access_denied(uint16_t extended) { return sharing(extended) ? 70 : 75; }

// The critical-error table, first matching row.
uint16_t critical_error(const CriticalError& critical, uint16_t extended) {
  if (sharing(extended)) return 70;
  switch (critical.code) {
    case 0x00: return 70;
    case 0x01: return 68;
    case 0x09: return 27;
    case 0x0A: return 25;
    default: break;
  }
  if (critical.character_device) return critical.code == 0x02 ? 24 : 57;
  if (critical.code == 0x02) return 71;
  if (critical.code == 0x07) return 72;
  return 57;
}

Outcome expected_outcome(const Call& call, const Injected& injected) {
  // The host running out of memory fails the step, whatever the call.
  if (injected.out_of_memory) return error(7);
  const uint16_t code = injected.failure.code;
  const uint16_t extended = injected.extended != 0 ? injected.extended : code;
  if (injected.failure.critical) {
    // Nothing of the start-up can fail: a handle DOS cannot describe is not the console.
    if (call.step == Step::startup_device_info) return kAsClean;
    return error(critical_error(*injected.failure.critical, extended));
  }
  if (injected.accepted) return error(call.on_device ? 57 : 61);
  switch (call.step) {
    case Step::startup_device_info:
    case Step::input_device_info:
    case Step::output_device_info:
    case Step::output_close_after_create: return kAsClean;
    case Step::conversion: return error(68);
    case Step::find_first: return kNotFound;
    case Step::input_open:
      if (code == 3) return error(76);
      if (code == 4) return error(67);
      if (code == 5) return error(access_denied(extended));
      return error(53);
    case Step::output_open:
      if (code == 2) return kAsClean;  // the file is created
      if (code == 3) return error(76);
      if (code == 5) return error(access_denied(extended));
      return error(67);
    case Step::output_create:
      if (code == 5) return error(extended == 82 ? 67 : 75);
      if (code == 2) return error(53);
      return error(67);
    case Step::output_reopen:
      if (code == 5) return error(access_denied(extended));
      if (code == 2) return error(53);
      return error(67);
    case Step::output_set_device_info: return error(57);
    case Step::read: return error(access_denied(extended));
    case Step::write:
    case Step::close: return error(call.on_device ? 57 : access_denied(extended));
  }
  return error(0);
}

// Every failure a call can return: its DOS codes (5 also with a sharing or
// lock violation behind it), every critical error for a disk and for a
// character device, with and without a sharing violation, for a write that
// carries bytes, short writes, and the host running out of memory in the call
// (after the start-up, which the interrupt tests take).
std::vector<Injected> failures_of(const Call& call) {
  static const std::map<sim::Op, std::vector<uint16_t>> kCodes = {
      {sim::Op::drive_exists, {}},       {sim::Op::current_directory, {15}}, {sim::Op::find_first, {2, 3, 18}},
      {sim::Op::open, {2, 3, 4, 5, 12}}, {sim::Op::create, {2, 3, 4, 5}},    {sim::Op::close, {6}},
      {sim::Op::read, {5, 6}},           {sim::Op::write, {5, 6}},           {sim::Op::device_info, {1, 6}},
      {sim::Op::set_device_info, {1, 6}},
  };
  std::vector<Injected> out;
  for (const uint16_t code : kCodes.at(call.op)) {
    out.push_back(refused("code " + std::to_string(code), dos_failure(code)));
    if (code == 5) {
      out.push_back(refused("code 5, sharing violation", dos_failure(code), 32));
      out.push_back(refused("code 5, lock violation", dos_failure(code), 33));
      if (call.op == sim::Op::create) out.push_back(refused("code 5, no directory entry", dos_failure(code), 82));
    }
  }
  for (uint8_t code = 0; code <= 0x0C; ++code) {
    for (const bool character_device : {false, true}) {
      const std::string kind = character_device ? " (character device)" : " (disk)";
      out.push_back(refused("critical " + std::to_string(code) + kind, critical_failure(code, character_device)));
    }
  }
  out.push_back(refused("critical 2 (disk), sharing violation", critical_failure(2, false), 32));
  out.push_back(refused("critical 2 (character device), lock violation", critical_failure(2, true), 33));
  if (call.op == sim::Op::write && call.count > 0) {
    std::vector<uint16_t> accepted{0, static_cast<uint16_t>(call.count / 2), static_cast<uint16_t>(call.count - 1)};
    std::sort(accepted.begin(), accepted.end());
    accepted.erase(std::unique(accepted.begin(), accepted.end()), accepted.end());
    for (const uint16_t a : accepted) out.push_back({"short write of " + std::to_string(a), {}, 0, a});
  }
  if (call.step != Step::startup_device_info) out.push_back({"out of memory", {}, 0, std::nullopt, true});
  return out;
}

struct Scenario {
  const char* name;
  std::string report;
  std::optional<std::string> old_summary;  // S.TXT before the run
  std::string tail;
  bool summary_on_device;  // the output is the DOS device NUL

  /// Standard output redirected, or the console with the echo on the display.
  sim::SimMachine machine(bool at_console = false) const {
    sim::SimMachine m = testing::machine_with_report(report, tail);
    if (old_summary) m.add_file("C:\\WORK\\S.TXT", *old_summary);
    m.stdout_redirected = !at_console;
    m.keys = {'k'};
    m.break_flag = true;
    return m;
  }
  std::optional<std::string> summary(const sim::SimMachine& m) const {
    return summary_on_device ? std::optional(m.device_output("NUL")) : m.file("C:\\WORK\\S.TXT");
  }
};

// A read made at byte p of the report serves the end-of-file test when p
// starts a line (or is the end), else the line input (inside a line, or the
// look-ahead for the LF after a CR). The report uses CR LF line ends only.
uint16_t read_site(const std::string& report, size_t p) {
  const bool line_start = p == 0 || p >= report.size() || (report[p - 2] == '\r' && report[p - 1] == '\n');
  return line_start ? call_site::kEndOfFile : call_site::kReadLine;
}

// Each DOS call of the clean run that a test can make fail, with where it
// stands in the run.
std::vector<Call> failable_calls(const Scenario& scenario, const std::vector<sim::Call>& log) {
  enum class Phase { startup, lookup, input, output, loop } phase = Phase::startup;
  const auto is_echo = [](const sim::Call& call) { return call.op == sim::Op::write && call.handle == kStdout; };
  size_t last_echo = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (is_echo(log[i])) last_echo = i;
  }
  std::vector<Call> calls;
  std::map<sim::Op, int> counts;
  size_t echo = 0, summary = 0, reads = 0;
  int summary_handle = -1;
  bool created = false;
  for (size_t i = 0; i < log.size(); ++i) {
    const sim::Call& logged = log[i];
    if (logged.op == sim::Op::command_tail) phase = Phase::lookup;
    if (logged.op > sim::Op::free_memory) continue;
    const std::optional<sim::Op> op = logged.op;
    const int handle = logged.handle;
    const size_t count = logged.op == sim::Op::write ? logged.count : 0;
    if (is_echo(logged)) {
      echo += count;
      continue;
    }
    Call call{logged, *op, ++counts[*op], Step::close, 0, echo, summary, count};
    if (phase == Phase::output && *op == sim::Op::read) phase = Phase::loop;
    bool known = true;
    switch (phase) {
      case Phase::startup: call.step = Step::startup_device_info; known = *op == sim::Op::device_info; break;
      case Phase::lookup:
        call.site = call_site::kFirstMatch;
        if (*op == sim::Op::find_first) {
          call.step = Step::find_first;
          phase = Phase::input;
        } else {
          call.step = Step::conversion;
          known = *op == sim::Op::drive_exists || *op == sim::Op::current_directory;
        }
        break;
      case Phase::input:
        call.site = call_site::kOpenInput;
        if (*op == sim::Op::open) {
          call.step = Step::input_open;
        } else if (*op == sim::Op::device_info) {
          call.step = Step::input_device_info;
          phase = Phase::output;
        } else {
          call.step = Step::conversion;
          known = *op == sim::Op::drive_exists || *op == sim::Op::current_directory;
        }
        break;
      case Phase::output:
        call.site = call_site::kOpenOutput;
        switch (*op) {
          case sim::Op::open: call.step = created ? Step::output_reopen : Step::output_open; break;
          case sim::Op::create: call.step = Step::output_create; break;
          case sim::Op::close: call.step = Step::output_close_after_create; break;
          case sim::Op::device_info:
            call.step = Step::output_device_info;
            summary_handle = handle;
            break;
          case sim::Op::set_device_info: call.step = Step::output_set_device_info; break;
          case sim::Op::drive_exists:
          case sim::Op::current_directory: call.step = Step::conversion; break;
          default: known = false;
        }
        break;
      case Phase::loop:
        call.in_loop = true;
        if (*op == sim::Op::read) {
          call.step = Step::read;
          call.site = read_site(scenario.report, 512 * reads++);
        } else if (*op == sim::Op::write && handle == summary_handle) {
          call.step = Step::write;
          // The last line echoed follows its own print to the file: a write
          // after every echo is the write-out of the closing.
          call.site = i < last_echo ? call_site::kPrintToFile : call_site::kCloseFiles;
          summary += count;
        } else if (*op == sim::Op::close) {
          call.step = Step::close;
          call.site = call_site::kCloseFiles;
        } else {
          known = false;
        }
        call.on_device = scenario.summary_on_device && handle == summary_handle;
        break;
    }
    if (*op == sim::Op::create) created = true;
    call.after_create = created && call.step != Step::output_create;
    if (!known) ADD_FAILURE() << "a call the matrix does not know: " << logged.text();
    calls.push_back(call);
  }
  return calls;
}

// Compares file contents without printing kilobytes of them.
::testing::AssertionResult same_contents(const std::optional<std::string>& actual,
                                         const std::optional<std::string>& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const auto describe = [](const std::optional<std::string>& bytes) {
    return bytes ? std::to_string(bytes->size()) + " bytes" : std::string("no file");
  };
  auto failure = ::testing::AssertionFailure() << describe(actual) << " where " << describe(expected)
                                               << " were expected";
  if (actual && expected) {
    const auto diff = std::mismatch(actual->begin(), actual->end(), expected->begin(), expected->end());
    failure << ", first difference at byte " << (diff.first - actual->begin());
  }
  return failure;
}

// Lines laid out so that the reads of 512-byte blocks start inside a line,
// on the LF after a CR, and at the start of a line; the summary takes more
// than two blocks.
std::string blocky_report(bool stop_line) {
  std::string report = lines_of({"Report of the month", "S U M M A R Y"});
  int n = 0;
  const auto add = [&](size_t length) {
    std::string line = "row " + std::to_string(n++) + " ";
    line.resize(length, '.');
    report += line + "\r\n";
  };
  while (report.size() < 560) add(40);
  add(1023 - report.size());  // its CR at 1023, its LF opens the third block
  while (report.size() < 1400) add(40);
  add(1534 - report.size());  // its LF at 1535, the next line opens the fourth block
  add(40);
  if (stop_line) report += lines_of({"\xC0\xC4\xC4\xC4\xD9 end", "after the stop line"});
  return report;
}

TEST(FaultMatrix, EveryFailureOfEveryDosCallOfARunEndsAsItMust) {
  const std::string old_summary = "older summary\r\n" + std::string(3000, 'o');
  const Scenario scenarios[] = {
      {"older summary file replaced", blocky_report(true), old_summary, "r.txt,s.txt", false},
      {"new summary file, section runs to the end", blocky_report(false), std::nullopt, "r.txt,s.txt", false},
      {"summary to the DOS device NUL", lines_of({"S U M M A R Y", "ab", "\xC0"}), std::nullopt, "r.txt,nul", true},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    sim::SimMachine clean = scenario.machine();
    ASSERT_EQ(run_program(clean), 0);
    const std::optional<std::string> clean_summary = scenario.summary(clean);
    ASSERT_TRUE(clean_summary.has_value());
    // The echo and the summary carry the same bytes, so what was echoed
    // before a failure is what the summary must keep.
    ASSERT_EQ(clean.standard_output, *clean_summary);
    const std::vector<Call> calls = failable_calls(scenario, clean.calls);
    if (!scenario.summary_on_device) {
      std::set<uint16_t> read_sites;
      for (const Call& call : calls) {
        if (call.step == Step::read) read_sites.insert(call.site);
      }
      ASSERT_EQ(read_sites.size(), 2u) << "the report no longer makes reads for both the test and the line input";
      ASSERT_GT(clean_summary->size(), 1024u);
    }

    for (const Call& call : calls) {
      for (const Injected& injected : failures_of(call)) {
        SCOPED_TRACE(call.logged.text() + " #" + std::to_string(call.nth) + ": " + injected.name);
        const Outcome outcome = expected_outcome(call, injected);
        std::optional<std::string> summary;
        std::string shown;  // on redirected standard output
        switch (outcome.kind) {
          case Outcome::Kind::as_clean:
            summary = clean_summary;
            shown = clean.standard_output;
            break;
          case Outcome::Kind::not_found:
            summary = scenario.summary_on_device ? std::optional<std::string>("") : scenario.old_summary;
            shown = testing::not_found_report("R.TXT");
            break;
          case Outcome::Kind::error: {
            ASSERT_TRUE(kTexts.contains(outcome.error)) << outcome.error;
            shown = clean.standard_output.substr(0, call.echo_before) +
                    failure_report(kTexts.at(outcome.error), call.site);
            const std::optional<std::string> before_cut =
                scenario.summary_on_device || call.after_create ? std::optional<std::string>("")
                                                                : scenario.old_summary;
            if (!call.in_loop) {
              summary = before_cut;
            } else if (call.step == Step::write && call.count == 0) {
              summary = before_cut;  // the cut failed: nothing of this run is in the file
            } else if (call.step == Step::write) {
              summary = clean_summary->substr(0, call.summary_before + injected.accepted.value_or(0));
            } else {
              summary = clean_summary->substr(0, call.echo_before);
            }
            break;
          }
        }
        const int expected_status = outcome.kind == Outcome::Kind::as_clean    ? 0
                                    : outcome.kind == Outcome::Kind::not_found ? 1
                                                                               : 255;

        // The same case at the console: the echo goes to the display, which
        // is given back; only DOS's console output reaches standard output,
        // and a failure waits for a key.
        for (const bool at_console : {false, true}) {
          SCOPED_TRACE(at_console ? "at the console" : "standard output redirected");
          sim::SimMachine machine = scenario.machine(at_console);
          const std::array<FarPointer, 256> vectors = machine.vectors;
          if (injected.extended != 0) machine.next_extended_error = injected.extended;
          if (injected.out_of_memory) {
            machine.fail_allocation(call.op, call.nth);
          } else if (injected.accepted) {
            machine.short_write(call.nth, *injected.accepted);
          } else {
            machine.fail(call.op, injected.failure, call.nth);
          }
          const int status = run_program(machine);
          EXPECT_EQ(status, expected_status);
          EXPECT_EQ(machine.exit_code, status);
          if (!at_console) {
            EXPECT_TRUE(same_contents(machine.standard_output, shown))
                << machine.standard_output.substr(std::min(machine.standard_output.size(), call.echo_before));
            EXPECT_EQ(machine.key_waits, 0);
          } else {
            // Standard output that DOS cannot describe is no console: the
            // echo takes its redirected form.
            const bool no_console = call.logged == sim::Call{.op = sim::Op::device_info, .handle = kStdout};
            const std::string console = no_console ? shown
                                        : outcome.kind == Outcome::Kind::error
                                            ? failure_report(kTexts.at(outcome.error), call.site) +
                                                  "\r\nHit any key to return to system\r\n"
                                        : outcome.kind == Outcome::Kind::not_found ? "\x07\x07"
                                                                                   : "";
            EXPECT_EQ(machine.standard_output, console);
            EXPECT_EQ(machine.key_waits, outcome.kind == Outcome::Kind::error ? 1 : 0);
            EXPECT_EQ(machine.cursor_state.shape, (CursorShape{6, 7}));
            std::optional<CursorShape> last_shape;
            for (const sim::BiosCall& bios_call : machine.bios_calls) {
              if (bios_call.op == sim::BiosOp::set_cursor_shape) last_shape = bios_call.shape;
            }
            EXPECT_TRUE(!last_shape || *last_shape == (CursorShape{6, 7}));
          }
          EXPECT_TRUE(same_contents(scenario.summary(machine), summary));
          EXPECT_TRUE(same_contents(machine.file("C:\\WORK\\R.TXT"), scenario.report));
          // A handle whose close was refused stays with DOS, and so does the
          // new file's when memory ran out in the close after its create;
          // every other is closed (again, after the close ran out of memory).
          const bool stays = injected.out_of_memory ? call.step == Step::output_close_after_create
                                                    : call.op == sim::Op::close;
          EXPECT_EQ(machine.open_handles(), stays ? 1u : 0u);
          EXPECT_TRUE(machine.break_flag);
          EXPECT_TRUE(machine.vectors == vectors);
          ASSERT_FALSE(machine.calls.empty());
          EXPECT_EQ(machine.calls.back(),
                    (sim::Call{.op = sim::Op::terminate, .exit_code = static_cast<uint8_t>(status)}));
        }
      }
    }
  }
}

}  // namespace
}  // namespace verider
