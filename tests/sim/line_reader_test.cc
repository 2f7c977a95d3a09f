/*
 * Puts byte strings into a simulated DOS machine as a file, reads them back through the line input
 * and checks the lines, the DOS reads and the run-time errors that result. Reading repeats one
 * cycle: test for the end of the file, select the file as input, read one line. The machine logs
 * its calls and can be told to fail a read, so the tests can check how the data was fetched and
 * which error a failure turns into.
 */
#include "lines/line_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rule_tables.h"
#include "runtime/errors.h"
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

using namespace std::string_literals;
using testing::raised;

constexpr uint16_t kReportMode = 0x4101;

// Opens the bytes as file 1 and reads lines the way the summary scan does.
std::vector<std::string> read_all_lines(const std::string& bytes, sim::SimMachine* seen = nullptr) {
  // With a machine passed in, the call log outlives this function and the caller can inspect it;
  // otherwise the log goes with the local one.
  sim::SimMachine local;
  sim::SimMachine& machine = seen ? *seen : local;
  machine.add_file("C:\\R.TXT", bytes);
  Files files(machine, machine);
  files.open_file("C:\\R.TXT", 1, -1, kReportMode);
  std::vector<std::string> lines;
  while (end_of_file(files, 1) == 0) {
    select_input(files, 1);
    // Starts non-empty so that an empty line which left the string untouched would show up as
    // "old" instead of "".
    std::string line = "old";
    read_line(files, "", line);
    lines.push_back(line);
  }
  return lines;
}

struct LineCase {
  std::string name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(LineReader, DeliversLinesByTheLineRules) {
  const std::string a(255, 'a');
  const std::string b(256, 'b');
  // A CR as byte 512 and its LF as the first byte of the next block.
  const std::string cr_at_block_end = std::string(511, 'x') + "\r\nnext\r\n";
  // The s suffix keeps NULs that would otherwise cut the literal short, and "\x1A" stands apart
  // from "B" because B would be read as another hex digit. In "A\n\0\rB" the NUL separates LF from
  // CR, so the CR ends the line, while in "A\n\rB" it stays inside.
  const LineCase cases[] = {
      {"crlf", "A\r\nB\r\n", {"A", "B"}},
      {"no terminator at end", "A\r\nB", {"A", "B"}},
      {"cr alone", "A\rB\r", {"A", "B"}},
      {"cr cr lf", "A\r\r\nB\r\n", {"A", "", "B"}},
      {"lf alone stays in the line", "A\nB\n", {"A\nB\n"}},
      {"lf cr belongs to the line", "A\n\rB\r\n", {"A\n\rB"}},
      {"lf run then cr", "A\n\n\rB\rC", {"A\n\n\rB", "C"}},
      {"nul dropped", "A\0B\r\n"s, {"AB"}},
      {"nul only line is empty", "\0\0\r\nX\r\n"s, {"", "X"}},
      {"nul after lf run is dropped", "A\n\0\rB\r\n"s, {"A\n", "B"}},
      {"ctrl-z ends the data", "A\x1A" "B\r\n", {"A"}},
      {"ctrl-z after line end", "A\r\n\x1A" "B\r\n", {"A"}},
      {"crlf at the very start", "\r\nA\r\n", {"", "A"}},
      {"ctrl-z first", "\x1A" "A\r\n", {}},
      {"empty file", "", {}},
      {"cr as the last byte", "A\r", {"A"}},
      {"cr then the last byte", "A\rB", {"A", "B"}},
      {"cr at a block boundary", cr_at_block_end, {std::string(511, 'x'), "next"}},
      {"255 and 256 bytes", a + "\r\n" + b + "\r\n", {a, b}},
      {"high bytes and tabs pass", "\xC0\t\xDA\xFF\x7F\r\n", {"\xC0\t\xDA\xFF\x7F"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_all_lines(c.bytes), c.lines);
  }
}

TEST(LineReader, AcceptsLinesUpTo32766Bytes) {
  EXPECT_EQ(read_all_lines(std::string(32766, 'x') + "\r\n"), std::vector<std::string>{std::string(32766, 'x')});
  // A file with LF line ends is one line with its LFs inside.
  const std::string lf_file = std::string(32765, 'y') + "\n";
  EXPECT_EQ(read_all_lines(lf_file), std::vector<std::string>{lf_file});
  // 32767 is the first length refused, one above the longest line accepted; the terminator is not
  // counted.
  for (const size_t length : {32767u, 32895u, 40000u}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(raised([&] { read_all_lines(std::string(length, 'x') + "\r\n"); }), err::kIllegalFunctionCall);
  }
}

TEST(LineReader, ReadsIn512ByteBlocksAndNothingAfterCtrlZ) {
  sim::SimMachine machine;
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += "line " + std::to_string(i) + "\r\n";
  // Taken before the Ctrl-Z is appended, so this is the offset of the Ctrl-Z itself.
  const size_t stop = bytes.size();
  bytes += "\x1A" + std::string(3000, 'z');
  read_all_lines(bytes, &machine);
  size_t reads = 0;
  for (const sim::Call& call : sim::calls_of(machine.calls, sim::Op::read)) {
    ++reads;
    EXPECT_EQ(call.count, 512u) << call.text();
  }
  // The lines take 10 * 8 + 90 * 9 = 890 bytes, so the Ctrl-Z lies in the second block and two
  // reads are expected; the whole file would need eight.
  EXPECT_EQ(reads, stop / 512 + 1);
}

TEST(LineReader, RefusesNumbersNotOpenAndOutputFiles) {
  sim::SimMachine machine;
  machine.add_file("C:\\R.TXT", "A\r\n");
  Files files(machine, machine);
  files.open_file("C:\\R.TXT", 1, -1, kReportMode);
  files.open_file("C:\\S.TXT", 2, -1, 0x0002);
  EXPECT_EQ(raised([&] { end_of_file(files, 3); }), err::kBadFileNameOrNumber);
  // File 2 is open but not for input, so the end test gives a different error than for the
  // unopened 3, and selecting it below gives yet another.
  EXPECT_EQ(raised([&] { end_of_file(files, 2); }), err::kBadFileMode);
  EXPECT_EQ(raised([&] { select_input(files, 0); }), err::kBadFileNameOrNumber);
  EXPECT_EQ(raised([&] { select_input(files, 256); }), err::kBadFileNameOrNumber);
  EXPECT_EQ(raised([&] { select_input(files, 2); }), err::kInputPastEnd);
  std::string line;
  select_input(files, 1);
  read_line(files, "", line);
  EXPECT_EQ(line, "A");
  select_input(files, 1);
  // Selecting at the end of the data still succeeds; the error comes from the read, which must
  // leave the previous line in place.
  EXPECT_EQ(raised([&] { read_line(files, "", line); }), err::kInputPastEnd);
  EXPECT_EQ(line, "A");
}

// The error of the end-of-file test when its read fails.
std::optional<uint16_t> failed_read(const DosFailure& failure, uint16_t extended) {
  sim::SimMachine machine;
  machine.add_file("C:\\R.TXT", "A\r\n");
  machine.next_extended_error = extended;
  Files files(machine, machine);
  files.open_file("C:\\R.TXT", 1, -1, kReportMode);
  // Set after the open, so that the failure meets the read made by the end-of-file test.
  machine.fail(sim::Op::read, failure);
  return raised([&] { end_of_file(files, 1); });
}

TEST(LineReader, ReadFailuresBecomeRunTimeErrors) {
  for (const rules::ReadRow& row : rules::kReadRefusals) {
    SCOPED_TRACE(row.name);
    // Every row gets a new machine, so no failure or extended error carries over to the next.
    EXPECT_EQ(failed_read(dos_failure(row.code), row.extended), row.error);
  }
  for (const rules::CriticalRow& row : rules::kCriticalErrors) {
    SCOPED_TRACE(rules::name_of(row));
    EXPECT_EQ(failed_read(critical_failure(row.code, row.character_device), row.extended), row.error);
  }
}

}  // namespace
}  // namespace verider
