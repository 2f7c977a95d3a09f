/*
 * Opens, writes and closes files through Files on a simulated DOS machine, then compares the error
 * raised, the DOS calls recorded and the bytes left behind. A scenario first gives its SimMachine
 * files and a DOS version where they matter, builds Files on it, and plans failures before the
 * call that is to meet them. An error comes back from raised() as an optional number, empty on
 * success, which the table-driven tests turn into 0. Handles count from 5, so the numbers in the
 * expected calls tell which open a write or close belongs to.
 */
#include "files/files.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "output/print.h"
#include "output/screen.h"
#include "rule_tables.h"
#include "runtime/errors.h"
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

using testing::raised;

// Opens for input. The high byte carries the access and sharing request: DOS gets open mode 40 for
// this word but 00 for the plain 0x0001.
constexpr uint16_t kReportMode = 0x4101;
// Opens for output with an empty high byte, so DOS gets mode 01, and a missing file is created.
constexpr uint16_t kSummaryMode = 0x0002;

// The calls of one operation, as lines.
std::vector<std::string> calls_of(const sim::SimMachine& machine, sim::Op op) {
  // Calls of other operations are left out, so a list compared this way shows the order within one
  // operation, not between an open and a create.
  return sim::texts(sim::calls_of(machine.calls, op));
}

// Rows that break several rules at once pin the order of the checks. Number 256 comes with a
// sharing mode on DOS 2, which alone would give kFeatureUnavailable, so the number error shows
// that the range is checked before the mode.
TEST(OpenFile, ChecksNumberModeAndNameInOrder) {
  const struct {
    const char* name;
    const char* file;
    uint16_t number;
    // The value -1 stands in the opens that succeed, while 0 and -2 are refused, so it is not
    // treated as an ordinary length.
    int16_t record_length;
    uint16_t mode;
    DosVersion version;
    uint16_t error;
  } cases[] = {
      {"number above 255", "", 256, -1, kReportMode, {2, 10}, err::kBadFileNameOrNumber},
      {"sharing on DOS 2, before the name", "", 1, -1, kReportMode, {2, 10}, err::kFeatureUnavailable},
      {"empty name", "", 1, -1, kReportMode, {5, 0}, err::kBadFileNameOrNumber},
      {"bad name before number 0", "A,B", 0, -1, kReportMode, {5, 0}, err::kBadFileName},
      {"wildcard", "R*.TXT", 1, -1, kReportMode, {5, 0}, err::kBadFileName},
      {"number 0", "R.TXT", 0, -1, kReportMode, {5, 0}, err::kBadFileNameOrNumber},
      {"number in use", "R.TXT", 9, -1, kReportMode, {5, 0}, err::kFileAlreadyOpen},
      {"record length 0", "R.TXT", 1, 0, kReportMode, {5, 0}, err::kIllegalFunctionCall},
      {"record length -2", "R.TXT", 1, -2, kReportMode, {5, 0}, err::kIllegalFunctionCall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimMachine machine;
    machine.dos_version = c.version;
    machine.add_file("C:\\R.TXT", "x");
    Files files(machine, machine);
    // Takes number 9 for the "number in use" row. The mode has no high byte, because this open
    // must also succeed in the DOS 2 rows, where kReportMode is refused.
    files.open_file("C:\\R.TXT", 9, -1, 0x0001);
    EXPECT_EQ(raised([&] { files.open_file(c.file, c.number, c.record_length, c.mode); }), c.error);
  }
  // The summary file's mode word gives no access or sharing, so DOS 2 opens it.
  sim::SimMachine dos2;
  dos2.dos_version = {2, 10};
  Files files(dos2, dos2);
  EXPECT_EQ(raised([&] { files.open_file("S.TXT", 2, -1, kSummaryMode); }), std::nullopt);
}

TEST(OpenFile, PassesTheDosModeAndCreatesAMissingOutput) {
  sim::SimMachine machine;
  machine.add_file("C:\\R.TXT", "x");
  Files files(machine, machine);
  // The short lower-case names must reach DOS as full upper-case paths, as the expected calls
  // show.
  files.open_file("r.txt", 1, -1, kReportMode);
  files.open_file("s.txt", 2, -1, kSummaryMode);
  files.open_file("r.txt", 3, -1, 0x0001);
  // S.TXT is opened twice for one open_file: the first open finds it missing, the create makes it,
  // and the second open gives the handle that is kept.
  EXPECT_EQ(calls_of(machine, sim::Op::open), (std::vector<std::string>{"open C:\\R.TXT 40", "open C:\\S.TXT 01",
                                                                        "open C:\\S.TXT 01", "open C:\\R.TXT 00"}));
  EXPECT_EQ(calls_of(machine, sim::Op::create), std::vector<std::string>{"create C:\\S.TXT"});
  EXPECT_EQ(machine.file("C:\\S.TXT"), "");
}

// A machine and the open of F.TXT as file 1 that meets DOS's refusal at
// `step`: the report's mode for the input open, else the summary file's.
struct OpenAttempt {
  rules::OpenStep step;
  DosVersion version = rules::kDos5;

  // Returns the error, or nothing if the open succeeded in spite of the refusal, and reports
  // through entry_made whether file 1 is in the table afterwards.
  std::optional<uint16_t> refused_with(const DosFailure& failure, uint16_t extended, bool* entry_made) const {
    sim::SimMachine machine;
    machine.dos_version = version;
    machine.next_extended_error = extended;
    const bool input = step == rules::OpenStep::input_open;
    // Only the input open gets an existing file. For output F.TXT must be missing, or the create
    // and the open after it would not be reached.
    if (input) machine.add_file("C:\\F.TXT", "x");
    switch (step) {
      case rules::OpenStep::input_open:
      case rules::OpenStep::output_open: machine.fail(sim::Op::open, failure); break;
      case rules::OpenStep::create: machine.fail(sim::Op::create, failure); break;
      // The second open is meant, since the first is the one that finds F.TXT missing and leads to
      // the create.
      case rules::OpenStep::reopen: machine.fail(sim::Op::open, failure, 2); break;
    }
    Files files(machine, machine);
    // DOS 2 takes no access or sharing in the mode word.
    const uint16_t mode = !input ? kSummaryMode : version.major < 3 ? file_mode::kInput : kReportMode;
    const std::optional<uint16_t> error = raised([&] { files.open_file("F.TXT", 1, -1, mode); });
    *entry_made = files.find(1) != nullptr;
    return error;
  }
};

TEST(OpenFile, TurnsEveryDosRefusalIntoItsError) {
  for (const rules::OpenRow& row : rules::kOpenRefusals) {
    SCOPED_TRACE(row.name);
    bool entry_made = false;
    const auto error =
        OpenAttempt{row.step, row.version}.refused_with(dos_failure(row.code), row.extended, &entry_made);
    // A row with error 0 is a refusal that open_file recovers from, and then the entry must exist.
    // With any other error no half-made entry may stay behind.
    EXPECT_EQ(error.value_or(0), row.error);
    EXPECT_EQ(entry_made, row.error == 0);
  }
  // A critical error at any step takes the critical-error conversion.
  for (const rules::OpenStep step :
       {rules::OpenStep::input_open, rules::OpenStep::output_open, rules::OpenStep::create, rules::OpenStep::reopen}) {
    for (const rules::CriticalRow& row : rules::kCriticalErrors) {
      SCOPED_TRACE(std::string(rules::name_of(step)) + ": " + rules::name_of(row));
      // Starts as true so that the check for false passes only if refused_with really stored its
      // result.
      bool entry_made = true;
      EXPECT_EQ(
          OpenAttempt{step}.refused_with(critical_failure(row.code, row.character_device), row.extended, &entry_made),
          row.error);
      EXPECT_FALSE(entry_made);
    }
  }
}

TEST(OpenFile, RefusesTheSameFileForOutputUnderAnyName) {
  sim::SimMachine machine;
  machine.set_current_directory('C', "WORK");
  machine.add_file("C:\\WORK\\R.TXT", "report");
  // The link has a different path but is the same file, so comparing full names would not be
  // enough to refuse it.
  machine.add_link("C:\\LINK.TXT", "C:\\WORK\\R.TXT");
  Files files(machine, machine);
  files.open_file("R.TXT", 1, -1, kReportMode);
  // One file may be open for input under several numbers.
  EXPECT_EQ(raised([&] { files.open_file("\\WORK\\R.TXT", 3, -1, kReportMode); }), std::nullopt);
  for (const char* name : {"R.TXT", "r.txt", "C:\\WORK\\R.TXT", ".\\R.TXT", "..\\WORK\\.\\R.TXT", "\\LINK.TXT"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(raised([&] { files.open_file(name, 2, -1, kSummaryMode); }), err::kFileAlreadyOpen);
  }
  // The refusal has to come before DOS is asked to create, because a create would cut the open
  // report to nothing.
  EXPECT_EQ(machine.file("C:\\WORK\\R.TXT"), "report");
  EXPECT_TRUE(calls_of(machine, sim::Op::create).empty());
  // An input is refused while the same file is open for output.
  files.open_file("S.TXT", 2, -1, kSummaryMode);
  EXPECT_EQ(raised([&] { files.open_file("S.TXT", 4, -1, kReportMode); }), err::kFileAlreadyOpen);
}

TEST(OpenFile, TheFileActuallyOpenedIsCheckedBeforeAByteOfItIsCutOrWritten) {
  // S.KPX becomes a second name of the report after the program has looked
  // at it: before its open, before its create, or before the open that
  // follows the create. DOS refuses to cut an open file (a sharing
  // violation, 70); an open that reaches the report is refused as the
  // same file (55). Either way the report keeps every byte.
  const struct {
    const char* when;
    sim::Op op;
    int nth;
    bool exists;  // S.KPX is there when the program looks
    uint16_t error;
  } cases[] = {
      {"before the open", sim::Op::open, 1, false, err::kFileAlreadyOpen},
      {"in place of an older summary", sim::Op::open, 1, true, err::kFileAlreadyOpen},
      {"before the create", sim::Op::create, 1, false, err::kPermissionDenied},
      {"before the open after the create", sim::Op::open, 2, false, err::kFileAlreadyOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    sim::SimMachine machine;
    machine.add_file("C:\\R.TXT", "S U M M A R Y\r\n");
    if (c.exists) machine.add_file("C:\\S.KPX", "older summary");
    machine.link_before(c.op, "C:\\S.KPX", "C:\\R.TXT", c.nth);
    Files files(machine, machine);
    files.open_file("R.TXT", 1, -1, kReportMode);
    EXPECT_EQ(raised([&] { files.open_file("S.KPX", 2, -1, kSummaryMode); }), c.error);
    EXPECT_EQ(files.find(2), nullptr);
    // The one handle left is the report's. An open that got as far as the report through S.KPX
    // must have its handle closed again.
    EXPECT_EQ(machine.open_handles(), 1u);
    // Cutting a file is also a write, one of 0 bytes, so an empty list rules out both a cut and
    // data.
    EXPECT_TRUE(calls_of(machine, sim::Op::write).empty());
    EXPECT_EQ(machine.file("C:\\R.TXT"), "S U M M A R Y\r\n");
  }
}

TEST(OpenFile, DosDevicesAreCharacterDevicesInRawModeWithoutBuffer) {
  sim::SimMachine machine;
  machine.add_directory("C:\\ANY");
  Files files(machine, machine);
  Screen screen(machine, machine, ScreenOutput::redirected);
  Printer printer(files, screen);
  // DOS finds a device by its base name, so the directory and the extension do not stop con.txt
  // from being CON.
  files.open_file("\\ANY\\con.txt", 2, -1, kSummaryMode);
  const FileEntry* entry = files.find(2);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->character_device);
  EXPECT_TRUE(entry->console_output);
  // With room for one byte the buffer is full at once, which gives the separate writes checked
  // below.
  EXPECT_EQ(entry->buffer_size, 1);
  EXPECT_FALSE(entry->truncate_pending);
  // In the DOS device word bit 7 marks a device and bit 5 raw mode; a3 hex has both set.
  EXPECT_EQ(calls_of(machine, sim::Op::set_device_info), std::vector<std::string>{"set_device_info 5 00a3"});
  printer.select_output(2);
  // The literal is split because a hex escape takes every hex digit after it, and the b would
  // otherwise become part of the escape.
  printer.print_text("a\x1A" "b", Ending::end_line);
  // Every byte is a DOS write of its own, and Ctrl-Z is not written.
  EXPECT_EQ(machine.device_output("CON"), "ab\r\n");
  EXPECT_EQ(calls_of(machine, sim::Op::write),
            (std::vector<std::string>{"write 5 1", "write 5 1", "write 5 1", "write 5 1"}));

  for (const rules::RawModeRow& row : rules::kRawModeRefusals) {
    SCOPED_TRACE(row.name);
    sim::SimMachine refused;
    refused.fail(sim::Op::set_device_info, dos_failure(row.code));
    Files refused_files(refused, refused);
    EXPECT_EQ(raised([&] { refused_files.open_file("NUL", 2, -1, kSummaryMode); }), row.error);
    EXPECT_EQ(refused_files.find(2), nullptr);
    // Raw mode is set after DOS has given a handle, so a refusal there must also close that
    // handle.
    EXPECT_EQ(refused.open_handles(), 0u);
  }
}

TEST(WriteOut, CutsTheFileAtTheFirstWriteOutOnly) {
  sim::SimMachine machine;
  machine.add_file("C:\\S.TXT", "old contents");
  Files files(machine, machine);
  Screen screen(machine, machine, ScreenOutput::redirected);
  Printer printer(files, screen);
  files.open_file("S.TXT", 2, -1, kSummaryMode);
  // Opening leaves the old bytes in place; the cut is only pending until something is written out
  // or the file is closed.
  EXPECT_EQ(machine.file("C:\\S.TXT"), "old contents");
  // A long text: 512 bytes through the buffer, the rest in one write.
  printer.select_output(2);
  printer.print_text(std::string(2000, 'L'), Ending::end_line);
  files.close_files({2});
  // The write of 0 bytes makes the cut. Then 512 of the 2000 bytes fill the buffer, the other 1488
  // go out directly, and the CR LF waits in the buffer until the close.
  EXPECT_EQ(calls_of(machine, sim::Op::write),
            (std::vector<std::string>{"write 5 0", "write 5 512", "write 5 1488", "write 5 2"}));
  EXPECT_EQ(machine.file("C:\\S.TXT"), std::string(2000, 'L') + "\r\n");

  sim::SimMachine nothing;
  nothing.add_file("C:\\S.TXT", "old contents");
  Files nothing_files(nothing, nothing);
  nothing_files.open_file("S.TXT", 2, -1, kSummaryMode);
  // No text was printed, yet the close still carries out the pending cut, so the old contents go.
  nothing_files.close_files({2});
  EXPECT_EQ(nothing.file("C:\\S.TXT"), "");
}

// Gives a name that opens on the channel. S.TXT is missing on a new machine and so is created,
// while NUL serves as a device that is not the console.
const char* name_on(rules::Channel channel) {
  switch (channel) {
    case rules::Channel::disk: return "S.TXT";
    case rules::Channel::dos_device: return "NUL";
    case rules::Channel::console: return "CON";
  }
  return "";
}

TEST(WriteOut, TurnsEveryFailedWriteIntoItsError) {
  for (const rules::WriteRow& row : rules::kWriteOutFailures) {
    for (const WriteOut where : {WriteOut::print_statement, WriteOut::closing}) {
      SCOPED_TRACE(std::string(row.name) + (where == WriteOut::closing ? ", closing" : ", in a print statement"));
      sim::SimMachine machine;
      machine.dos_version = row.version;
      machine.next_extended_error = row.extended;
      Files files(machine, machine);
      files.open_file(name_on(row.channel), 2, -1, kSummaryMode);
      FileEntry& entry = *files.find(2);
      // Without this the first write would be the 0-byte cut, and the planned failure would strike
      // that instead of the three data bytes.
      entry.truncate_pending = false;
      const std::vector<uint8_t> bytes = {'a', 'b', 'c'};
      // A code means that DOS refuses the write. Code 0 means that DOS reports success but takes
      // only the number of bytes the row asks for, which has to be noticed from the count.
      if (row.code != 0) {
        machine.fail(sim::Op::write, dos_failure(row.code));
      } else {
        machine.short_write(1, rules::bytes_taken(row.taken, bytes.size()));
      }
      const auto error = raised([&] { files.write_checked(entry, bytes, where); });
      EXPECT_EQ(error.value_or(0), row.error);
      // A write that DOS refuses during a print statement leaves the file
      // open for the end; any other failure closes it first.
      const bool kept = row.error == 0 || (row.code != 0 && where == WriteOut::print_statement);
      // Looks the file up again rather than using `entry`, which may no longer be valid once
      // write_checked has closed the file.
      EXPECT_EQ(files.find(2) != nullptr, kept);
    }
  }
}

TEST(CloseFiles, ClosesTheLastListedFirstAndStopsAtAFailure) {
  sim::SimMachine machine;
  machine.add_file("C:\\R.TXT", "x");
  Files files(machine, machine);
  files.open_file("R.TXT", 1, -1, kReportMode);
  files.open_file("S.TXT", 2, -1, kSummaryMode);
  // Number 7 is not open and is passed over without an error.
  files.close_files({7, 1, 2});
  // The first close of 6 belongs to the open of S.TXT, which closes the created file before
  // opening it again. The list is then worked from its end: file 2 closes handle 6, file 1 closes
  // handle 5.
  EXPECT_EQ(calls_of(machine, sim::Op::close), (std::vector<std::string>{"close 6", "close 6", "close 5"}));
  EXPECT_FALSE(testing::any_open(files));

  // Writing out file 2 fails: it is closed, and file 1 is left for the end.
  sim::SimMachine full;
  full.add_file("C:\\R.TXT", "x");
  Files full_files(full, full);
  full_files.open_file("R.TXT", 1, -1, kReportMode);
  full_files.open_file("S.TXT", 2, -1, kSummaryMode);
  // Makes ten bytes wait in the buffer without printing anything, so that the close has data to
  // write out.
  full_files.find(2)->buffer_position = 10;
  // The first write is the 0-byte cut, so the second is the one with the data. Taking 4 of its 10
  // bytes is what raises kDiskFull.
  full.short_write(2, 4);
  EXPECT_EQ(raised([&] { full_files.close_files({1, 2}); }), err::kDiskFull);
  EXPECT_EQ(full_files.find(2), nullptr);
  EXPECT_NE(full_files.find(1), nullptr);
  EXPECT_EQ(full.open_handles(), 1u);

  // DOS refuses the close itself: the entry is gone and the error raised.
  for (const rules::CloseRow& row : rules::kCloseRefusals) {
    SCOPED_TRACE(row.name);
    sim::SimMachine refused;
    refused.add_file("C:\\R.TXT", "x");
    Files refused_files(refused, refused);
    // A disk file is opened for input, so its close has nothing to write out and the refused close
    // is the only failure.
    if (row.channel == rules::Channel::disk) {
      refused_files.open_file("R.TXT", 1, -1, kReportMode);
    } else {
      refused_files.open_file(name_on(row.channel), 1, -1, kSummaryMode);
    }
    // Planned after the open, so that only the close made by close_files can meet it.
    refused.fail(sim::Op::close, dos_failure(row.code));
    refused.next_extended_error = row.extended;
    EXPECT_EQ(raised([&] { refused_files.close_files({1}); }), row.error);
    EXPECT_FALSE(testing::any_open(refused_files));
  }
}

TEST(CloseFiles, TooManyHandlesIsTooManyFiles) {
  sim::SimMachine machine;
  // DOS's five standard handles are 0 to 4, so a limit of 6 leaves room for handle 5 alone.
  machine.handle_limit = 6;
  machine.add_file("C:\\R.TXT", "x");
  Files files(machine, machine);
  files.open_file("R.TXT", 1, -1, kReportMode);
  // The same file may be open for input under two numbers, so the error can come only from the
  // lack of a handle.
  EXPECT_EQ(raised([&] { files.open_file("R.TXT", 2, -1, kReportMode); }), err::kTooManyFiles);
}

}  // namespace
}  // namespace verider
