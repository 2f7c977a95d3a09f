// The interrupt handlers on the simulated machine: the start-up takes them
// over in its order, the program's handlers stand in the vectors while the
// main routine runs, and every end of a run gives back what was found.

#include "runtime/taken_over.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <vector>

#include "app/main_routine.h"
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

using Vectors = std::array<FarPointer, 256>;
using testing::run_program;

FarPointer own(uint16_t offset) { return {kCodeSegment, offset}; }

// Interrupts 34h to 3Dh have handlers 4 bytes apart.
uint16_t floating_point_offset(int number) {
  // Worked through: 34h gives kFloatingPoint itself, 35h gives kFloatingPoint + 4 and 3Dh gives
  // kFloatingPoint + 36. Callers pass only 34h to 3Dh.
  return static_cast<uint16_t>(handler_offset::kFloatingPoint + 4 * (number - 0x34));
}

// The program's handler for each interrupt it takes over.
std::vector<std::pair<int, FarPointer>> handlers(bool coprocessor) {
  // The order of the pairs carries no meaning, as the test writes each one into a vector table by
  // its number. The order of the calls is checked through expected_vector_calls.
  std::vector<std::pair<int, FarPointer>> out = {
      {0x00, own(handler_offset::kDivideError)},
      {0x04, own(handler_offset::kOverflow)},
      {0x23, own(handler_offset::kBreakExit)},
      {0x24, own(handler_offset::kCriticalError)},
  };
  if (coprocessor) out.push_back({0x02, own(handler_offset::kCoprocessorException)});
  for (int n = 0x34; n <= 0x3D; ++n) out.push_back({n, own(floating_point_offset(n))});
  return out;
}

sim::Call get_vector(int n) { return {.op = sim::Op::get_vector, .interrupt = static_cast<uint8_t>(n)}; }

sim::Call set_vector(int n, FarPointer handler) {
  return {.op = sim::Op::set_vector, .interrupt = static_cast<uint8_t>(n), .handler = handler};
}

// The vector calls of a run, in the order of the start-up steps and then of
// the give-back steps.
std::vector<sim::Call> expected_vector_calls(const Vectors& at_start, bool no87, bool coprocessor) {
  // Vector 00h is read once here by itself and again when it is taken over below. With NO87 set
  // the list has 43 calls; without it, 44 when no coprocessor is installed and 47 when one is.
  std::vector<sim::Call> out{get_vector(0x00)};
  // The read has to come before the set: afterwards the vector no longer holds the handler that
  // was found.
  const auto take = [&](int n, uint16_t offset) {
    out.push_back(get_vector(n));
    out.push_back(set_vector(n, own(offset)));
  };
  const auto give_back = [&](int n) { out.push_back(set_vector(n, at_start[n])); };
  // The equipment list is asked for only when NO87 is absent, so callers must not pass no87 and
  // coprocessor both as true.
  if (!no87) out.push_back({.op = sim::Op::equipment_list});
  if (coprocessor) take(0x02, handler_offset::kCoprocessorException);
  for (int n = 0x34; n <= 0x3D; ++n) take(n, floating_point_offset(n));
  take(0x23, handler_offset::kBreakExit);
  take(0x00, handler_offset::kDivideError);
  take(0x04, handler_offset::kOverflow);
  take(0x24, handler_offset::kCriticalError);
  // 23h has no set_vector call among the give-back steps, although the test still expects to find
  // its old handler after the run.
  for (const int n : {0x00, 0x04, 0x24}) give_back(n);
  for (int n = 0x34; n <= 0x3D; ++n) give_back(n);
  if (coprocessor) give_back(0x02);
  // 00h is given back a second time, as the last vector call of the run.
  give_back(0x00);
  return out;
}

bool is_vector_call(const sim::Call& call) {
  // The equipment query counts as well, so its place between the vector calls is compared too.
  return call.op == sim::Op::get_vector || call.op == sim::Op::set_vector || call.op == sim::Op::equipment_list;
}

Vectors distinct_vectors() {
  Vectors out;
  for (size_t n = 0; n < out.size(); ++n) {
    // No two entries are alike, so a handler given back to the wrong interrupt shows up: 00h holds
    // 1200:9000, 24h holds 1224:8FB8 and FFh holds 12FF:8E02.
    out[n] = {static_cast<uint16_t>(0x1200 + n), static_cast<uint16_t>(0x9000 - 2 * n)};
  }
  return out;
}

// One way for a run to end: the command tail that leads to it, the exit status expected, and a
// step that arms faults on the machine before the run. The set-up is a plain function pointer, so
// its lambdas cannot capture anything.
struct End {
  const char* name;
  std::string tail;
  uint8_t status;
  void (*set_up)(sim::SimMachine&);
};

const std::string kReport = "S U M M A R Y\r\none\r\n" + std::string(600, 'x') + "\r\n\xC0\r\n";

const End kEnds[] = {
    {"normal end", "r.txt,s.txt", exit_status::kSuccess, [](sim::SimMachine&) {}},
    {"report not found", "none.txt", exit_status::kNotFound, [](sim::SimMachine&) {}},
    {"run-time error", "r.txt,*.txt", exit_status::kFailure, [](sim::SimMachine&) {}},
    {"a second failure while closing", "r.txt,s.txt", exit_status::kFailure,
     [](sim::SimMachine& m) {
       m.fail(sim::Op::read, dos_failure(dos_error::kAccessDenied), 2);
       m.short_write(2, 3);
     }},
    {"DOS memory-arena error", "r.txt,com1:", exit_status::kFailure,
     [](sim::SimMachine& m) { m.fail(sim::Op::allocate_memory, dos_failure(dos_error::kArenaDamaged)); }},
    {"far heap corrupt", "r.txt,com1:", exit_status::kFailure,
     [](sim::SimMachine& m) { m.fail(sim::Op::allocate_memory, dos_failure(dos_error::kInvalidBlock)); }},
    {"out of memory in the main routine", "r.txt,s.txt", exit_status::kFailure,
     [](sim::SimMachine& m) { m.fail_allocation(sim::Op::read, 2); }},
};

TEST(TakenOver, EveryEndOfARunGivesBackEveryInterruptVector) {
  // NO87 counts as set with nothing after the equals sign just as it does with text there.
  const struct {
    std::vector<std::string> env;
    bool no87;
  } environments[] = {{{"PATH=x"}, false}, {{"NO87="}, true}, {{"NO87= no coprocessor"}, true}};
  // Seven ends, three environments and two equipment settings make 42 runs, each on a fresh
  // machine.
  for (const End& end : kEnds) {
    for (const auto& environment : environments) {
      for (const bool installed : {false, true}) {
        SCOPED_TRACE(std::string(end.name) + ", " + environment.env.front() +
                     (installed ? ", coprocessor installed" : ", no coprocessor"));
        sim::SimMachine machine = testing::machine_with_report(kReport, end.tail);
        // machine_with_report turns redirection on; these runs go without it.
        machine.stdout_redirected = false;
        machine.env = environment.env;
        machine.equipment = installed ? equipment::kCoprocessor : 0;
        machine.vectors = distinct_vectors();
        end.set_up(machine);
        const Vectors at_start = machine.vectors;
        // The vectors while the main routine runs, at its first step.
        Vectors during{};
        // The request for the command tail marks the main routine's first step. If it never came,
        // the table would stay zeroed and the comparison with the expected handlers would fail.
        machine.on_call = [&](const sim::Call& call) {
          if (call.op == sim::Op::command_tail) during = machine.vectors;
        };
        EXPECT_EQ(run_program(machine), end.status);

        // NO87 wins over the hardware: an installed coprocessor then leaves 02h alone.
        const bool coprocessor = installed && !environment.no87;
        // Starting from a copy of the whole table also checks that interrupts the program does not
        // take over stay untouched while it runs.
        Vectors taken = at_start;
        for (const auto& [n, handler] : handlers(coprocessor)) taken[n] = handler;
        EXPECT_TRUE(during == taken);
        EXPECT_TRUE(machine.vectors == at_start);

        std::vector<sim::Call> vector_calls;
        for (const sim::Call& call : machine.calls) {
          if (is_vector_call(call)) vector_calls.push_back(call);
        }
        EXPECT_EQ(vector_calls, expected_vector_calls(at_start, environment.no87, coprocessor));
        // Taken over before the redirection test, given back after the last
        // close; the process end puts 23h back.
        const std::vector<sim::Call>& calls = machine.calls;
        // A call that is not found gives calls.size(), so the check of first_give_back against
        // that size proves that the give-back took place.
        const auto index_of = [&](const sim::Call& call, size_t from = 0) {
          return static_cast<size_t>(std::find(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end(), call) -
                                     calls.begin());
        };
        size_t last_close = 0;
        for (size_t i = 0; i < calls.size(); ++i) {
          if (calls[i].op == sim::Op::close) last_close = i;
        }
        const size_t last_take = index_of(set_vector(0x24, own(handler_offset::kCriticalError)));
        // 00h is the first vector given back, so this call marks the start of those steps. The
        // search begins at the last take-over, which leaves the start-up's own calls out.
        const size_t first_give_back = index_of(set_vector(0x00, at_start[0]), last_take);
        EXPECT_LT(last_take, index_of({.op = sim::Op::device_info, .handle = kStdout}));
        EXPECT_GT(first_give_back, last_close);
        EXPECT_LT(first_give_back, calls.size());
        ASSERT_FALSE(machine.calls.empty());
        // Nothing may be called after the process end, and it must carry the same status that the
        // run returned.
        EXPECT_EQ(machine.calls.back(), (sim::Call{.op = sim::Op::terminate, .exit_code = end.status}));
      }
    }
  }
}

TEST(TakenOver, ADosTooOldTakesNothingOver) {
  // 1.10 has a larger minor number than 2.9 and still has to be refused, so the major number must
  // weigh first.
  for (const DosVersion version : {DosVersion{1, 10}, DosVersion{2, 0}, DosVersion{2, 9}}) {
    SCOPED_TRACE(std::to_string(version.major) + "." + std::to_string(version.minor));
    sim::SimMachine machine = testing::machine_with_report(kReport);
    machine.dos_version = version;
    machine.vectors = distinct_vectors();
    run_program(machine);
    // The filter includes the equipment list, so a refused run may not even ask about a
    // coprocessor.
    for (const sim::Call& call : machine.calls) EXPECT_FALSE(is_vector_call(call)) << call.text();
    EXPECT_TRUE(machine.vectors == distinct_vectors());
  }
}

TEST(TakenOver, OutOfMemoryBeforeTheMainRoutineGivesEverythingBack) {
  // The redirection tests of standard output and input, the start-up's last calls.
  for (const int nth : {1, 2}) {
    SCOPED_TRACE(nth);
    sim::SimMachine machine = testing::machine_with_report(kReport);
    machine.vectors = distinct_vectors();
    machine.fail_allocation(sim::Op::device_info, nth);
    // Here the exception leaves the run, whereas running out of memory in the main routine makes
    // it return kFailure. The vectors must be back and the exit status recorded by the time the
    // exception arrives.
    EXPECT_THROW(run_program(machine), std::bad_alloc);
    EXPECT_TRUE(machine.vectors == distinct_vectors());
    EXPECT_EQ(machine.exit_code, exit_status::kFailure);
    EXPECT_EQ(machine.standard_output, "");
    // S.TXT is the second name in the default command tail; the run stops before creating it.
    EXPECT_EQ(machine.file("C:\\WORK\\S.TXT"), std::nullopt);
    EXPECT_EQ(machine.open_handles(), 0u);
  }
}

}  // namespace
}  // namespace verider
