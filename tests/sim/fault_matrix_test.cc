// Every DOS call of a representative run made to fail in turn, with every
// failure that call can return. The cases come from the calls of a clean
// run; what each case must give comes from the rule tables that the tests
// of each rule go through as well (rule_tables.h), and for the few rules
// only this test checks, from the table of refusals passed over below.
// Each case must end with the right report at the right call site, keep the
// report as it was, leave in the summary exactly what the disk accepted,
// close every handle and give back the break setting and every interrupt
// vector.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/main_routine.h"
#include "every_way.h"
#include "rule_tables.h"
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

using testing::failure_report;
using testing::lines_of;
using testing::run_program;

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

struct Outcome {
  enum class Kind { as_clean, not_found, error } kind;
  uint16_t error = 0;
};

constexpr Outcome kAsClean{Outcome::Kind::as_clean};
constexpr Outcome kNotFound{Outcome::Kind::not_found};
constexpr Outcome error(uint16_t number) { return {Outcome::Kind::error, number}; }
// A rule table's row without an error: the run goes on as if the call had succeeded.
constexpr Outcome outcome_of(uint16_t number) { return number == 0 ? kAsClean : error(number); }

// One failure to inject into a call, and what the run must give with it.
struct Case {
  std::string name;
  DosFailure failure;
  uint16_t extended = 0;             // what extended_error() then says; 0: what the failed call left
  std::optional<uint16_t> accepted;  // a short write that takes only this many bytes
  bool out_of_memory = false;        // the call throws std::bad_alloc
  Outcome outcome;
};

// The refusals the run passes over, which no other test's table holds: DOS
// refusing the device information of a handle (the start-up's tests of
// standard output and input, the information of each file opened), which
// is then taken as no console and no device, and the close right after the
// summary file's create. At the start-up even a critical error is passed
// over; elsewhere it takes the critical-error conversion.
struct PassedOver {
  Step step;
  std::vector<uint16_t> codes;
  bool critical_too;
};

const PassedOver kPassedOver[] = {
    {Step::startup_device_info, {dos_error::kInvalidFunction, dos_error::kInvalidHandle}, true},
    {Step::input_device_info, {dos_error::kInvalidFunction, dos_error::kInvalidHandle}, false},
    {Step::output_device_info, {dos_error::kInvalidFunction, dos_error::kInvalidHandle}, false},
    {Step::output_close_after_create, {dos_error::kInvalidHandle}, false},
};

std::optional<rules::OpenStep> open_step_of(Step step) {
  switch (step) {
    case Step::input_open: return rules::OpenStep::input_open;
    case Step::output_open: return rules::OpenStep::output_open;
    case Step::output_create: return rules::OpenStep::create;
    case Step::output_reopen: return rules::OpenStep::reopen;
    default: return std::nullopt;
  }
}

// Every failure a call can return, each with what the run must give: the
// DOS codes of the rule table for its step, every row of the critical-error
// table, a write's short writes, and the host running out of memory in the
// call (after the start-up, which the interrupt tests take). The matrix
// runs on DOS 5: rows for DOS 2 are left to the tests of their rules.
std::vector<Case> cases_of(const Call& call) {
  std::vector<Case> out;
  const auto refused = [&](std::string name, uint16_t code, uint16_t extended, Outcome outcome) {
    out.push_back({std::move(name), dos_failure(code), extended, std::nullopt, false, outcome});
  };
  const rules::Channel channel = call.on_device ? rules::Channel::dos_device : rules::Channel::disk;
  bool critical_passed_over = false;
  for (const PassedOver& rule : kPassedOver) {
    if (rule.step != call.step) continue;
    for (const uint16_t code : rule.codes) refused("passed over: code " + std::to_string(code), code, 0, kAsClean);
    critical_passed_over = rule.critical_too;
  }
  if (const std::optional<rules::OpenStep> step = open_step_of(call.step)) {
    for (const rules::OpenRow& row : rules::kOpenRefusals) {
      if (row.step != *step || !rules::is_dos5(row.version)) continue;
      refused(row.name, row.code, row.extended, outcome_of(row.error));
    }
  }
  switch (call.step) {
    case Step::conversion:
    case Step::find_first:
      for (const rules::LookupRow& row : rules::kLookupRefusals) {
        if (row.op == call.op) refused(row.name, row.code, 0, row.error == 0 ? kNotFound : error(row.error));
      }
      break;
    case Step::output_set_device_info:
      for (const rules::RawModeRow& row : rules::kRawModeRefusals) refused(row.name, row.code, 0, error(row.error));
      break;
    case Step::read:
      for (const rules::ReadRow& row : rules::kReadRefusals) {
        refused(row.name, row.code, row.extended, error(row.error));
      }
      break;
    case Step::write: {
      std::set<uint16_t> taken;
      for (const rules::WriteRow& row : rules::kWriteOutFailures) {
        if (row.channel != channel || !rules::is_dos5(row.version)) continue;
        if (row.code != 0) {
          refused(row.name, row.code, row.extended, outcome_of(row.error));
          continue;
        }
        // A write of nothing cannot fall short, and one byte can only be refused.
        const uint16_t accepted = rules::bytes_taken(row.taken, call.count);
        if (call.count == 0 || !taken.insert(accepted).second) continue;
        const std::string name = std::string(row.name) + ": " + std::to_string(accepted) + " bytes";
        out.push_back({name, {}, 0, accepted, false, outcome_of(row.error)});
      }
      break;
    }
    case Step::close:
      for (const rules::CloseRow& row : rules::kCloseRefusals) {
        if (row.channel == channel) refused(row.name, row.code, row.extended, error(row.error));
      }
      break;
    default: break;
  }
  for (const rules::CriticalRow& row : rules::kCriticalErrors) {
    out.push_back({rules::name_of(row), critical_failure(row.code, row.character_device), row.extended, std::nullopt,
                   false, critical_passed_over ? kAsClean : error(row.error)});
  }
  if (call.step != Step::startup_device_info) {
    out.push_back({"out of memory", {}, 0, std::nullopt, true, error(err::kOutOfMemory)});
  }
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

// Once for each way of scanning.
class FaultMatrix : public testing::EveryWay {};

TEST_P(FaultMatrix, EveryFailureOfEveryDosCallOfARunEndsAsItMust) {
  const std::string old_summary = "older summary\r\n" + std::string(3000, 'o');
  const Scenario scenarios[] = {
      {"older summary file replaced", blocky_report(true), old_summary, "r.txt,s.txt", false},
      {"new summary file, section runs to the end", blocky_report(false), std::nullopt, "r.txt,s.txt", false},
      {"summary to the DOS device NUL", lines_of({"S U M M A R Y", "ab", "\xC0"}), std::nullopt, "r.txt,nul", true},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    sim::SimMachine clean = scenario.machine();
    ASSERT_EQ(run_program(clean), exit_status::kSuccess);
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
      for (const Case& injected : cases_of(call)) {
        SCOPED_TRACE(call.logged.text() + " #" + std::to_string(call.nth) + ": " + injected.name);
        const Outcome outcome = injected.outcome;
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
            shown = clean.standard_output.substr(0, call.echo_before) +
                    failure_report(rules::text_of(outcome.error), call.site);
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
        // What the host is told the run ended with.
        std::vector<std::string> told;
        if (outcome.kind == Outcome::Kind::not_found) told = {"R.TXT: input file not found"};
        if (outcome.kind == Outcome::Kind::error) {
          char site[8];
          std::snprintf(site, sizeof site, "%04X", call.site);
          told = {std::string(rules::text_of(outcome.error)) + " at 1F3C:" + site};
        }
        const int expected_status = outcome.kind == Outcome::Kind::as_clean    ? exit_status::kSuccess
                                    : outcome.kind == Outcome::Kind::not_found ? exit_status::kNotFound
                                                                               : exit_status::kFailure;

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
          EXPECT_EQ(machine.failures_told, told);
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
                                            ? failure_report(rules::text_of(outcome.error), call.site) +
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

VERIDER_FOR_EVERY_WAY(FaultMatrix);

}  // namespace
}  // namespace verider
