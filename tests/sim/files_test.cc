#include "files/files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/print.h"
#include "output/screen.h"
#include "runtime/errors.h"
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

using testing::raised;

constexpr uint16_t kReportMode = 0x4101;
constexpr uint16_t kSummaryMode = 0x0002;

// The calls of one operation, as lines.
std::vector<std::string> calls_of(const sim::SimMachine& machine, sim::Op op) {
  return sim::texts(sim::calls_of(machine.calls, op));
}

TEST(OpenFile, ChecksNumberModeAndNameInOrder) {
  const struct {
    const char* name;
    const char* file;
    uint16_t number;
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
  files.open_file("r.txt", 1, -1, kReportMode);
  files.open_file("s.txt", 2, -1, kSummaryMode);
  files.open_file("r.txt", 3, -1, 0x0001);
  EXPECT_EQ(calls_of(machine, sim::Op::open), (std::vector<std::string>{"open C:\\R.TXT 40", "open C:\\S.TXT 01",
                                                                        "open C:\\S.TXT 01", "open C:\\R.TXT 00"}));
  EXPECT_EQ(calls_of(machine, sim::Op::create), std::vector<std::string>{"create C:\\S.TXT"});
  EXPECT_EQ(machine.file("C:\\S.TXT"), "");
}

TEST(OpenFile, TurnsEveryDosRefusalIntoItsError) {
  enum Step { open_step, create_step, reopen_step };
  const struct {
    const char* name;
    uint16_t mode;
    Step step;
    DosFailure failure;
    uint16_t extended;
    DosVersion version;
    uint16_t error;
  } cases[] = {
      {"input: path not found", kReportMode, open_step, dos_failure(3), 3, {5, 0}, err::kPathNotFound},
      {"input: no handle", kReportMode, open_step, dos_failure(4), 4, {5, 0}, err::kTooManyFiles},
      {"input: denied", kReportMode, open_step, dos_failure(5), 5, {5, 0}, err::kPathFileAccessError},
      {"input: sharing", kReportMode, open_step, dos_failure(5), 32, {5, 0}, err::kPermissionDenied},
      {"input: lock", kReportMode, open_step, dos_failure(5), 33, {5, 0}, err::kPermissionDenied},
      {"input: not found", kReportMode, open_step, dos_failure(2), 2, {5, 0}, err::kFileNotFound},
      {"input: other", kReportMode, open_step, dos_failure(12), 12, {5, 0}, err::kFileNotFound},
      {"output: path not found", kSummaryMode, open_step, dos_failure(3), 3, {5, 0}, err::kPathNotFound},
      {"output: no handle", kSummaryMode, open_step, dos_failure(4), 4, {5, 0}, err::kTooManyFiles},
      {"output: denied", kSummaryMode, open_step, dos_failure(5), 5, {5, 0}, err::kPathFileAccessError},
      {"output: sharing", kSummaryMode, open_step, dos_failure(5), 32, {5, 0}, err::kPermissionDenied},
      {"output: denied, DOS 2", kSummaryMode, open_step, dos_failure(5), 32, {2, 10}, err::kPathFileAccessError},
      {"output: other", kSummaryMode, open_step, dos_failure(12), 12, {5, 0}, err::kTooManyFiles},
      {"create: directory full", kSummaryMode, create_step, dos_failure(5), 82, {5, 0}, err::kTooManyFiles},
      {"create: denied", kSummaryMode, create_step, dos_failure(5), 5, {5, 0}, err::kPathFileAccessError},
      {"create: denied, DOS 2", kSummaryMode, create_step, dos_failure(5), 5, {2, 10}, err::kTooManyFiles},
      {"create: not found", kSummaryMode, create_step, dos_failure(2), 2, {5, 0}, err::kFileNotFound},
      {"create: other", kSummaryMode, create_step, dos_failure(3), 3, {5, 0}, err::kTooManyFiles},
      {"second open: denied", kSummaryMode, reopen_step, dos_failure(5), 5, {5, 0}, err::kPathFileAccessError},
      {"second open: sharing", kSummaryMode, reopen_step, dos_failure(5), 32, {5, 0}, err::kPermissionDenied},
      {"second open: not found", kSummaryMode, reopen_step, dos_failure(2), 2, {5, 0}, err::kFileNotFound},
      {"second open: other", kSummaryMode, reopen_step, dos_failure(4), 4, {5, 0}, err::kTooManyFiles},
      {"open: drive not ready", kReportMode, open_step, critical_failure(2, false), 0, {5, 0}, err::kDiskNotReady},
      {"open: unknown media", kReportMode, open_step, critical_failure(7, false), 0, {5, 0}, err::kDiskMediaError},
      {"create: write-protected", kSummaryMode, create_step, critical_failure(0, false), 0, {5, 0},
       err::kPermissionDenied},
      {"create: bad unit", kSummaryMode, create_step, critical_failure(1, false), 0, {5, 0},
       err::kDeviceUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimMachine machine;
    machine.dos_version = c.version;
    machine.next_extended_error = c.extended;
    if (c.mode == kReportMode) machine.add_file("C:\\F.TXT", "x");
    switch (c.step) {
      case open_step: machine.fail(sim::Op::open, c.failure); break;
      case create_step: machine.fail(sim::Op::create, c.failure); break;
      case reopen_step: machine.fail(sim::Op::open, c.failure, 2); break;
    }
    Files files(machine, machine);
    const uint16_t mode = c.version.major < 3 && c.mode == kReportMode ? 0x0001 : c.mode;
    EXPECT_EQ(raised([&] { files.open_file("F.TXT", 1, -1, mode); }), c.error);
    EXPECT_EQ(files.find(1), nullptr);
  }
}

TEST(OpenFile, RefusesTheSameFileForOutputUnderAnyName) {
  sim::SimMachine machine;
  machine.set_current_directory('C', "WORK");
  machine.add_file("C:\\WORK\\R.TXT", "report");
  machine.add_link("C:\\LINK.TXT", "C:\\WORK\\R.TXT");
  Files files(machine, machine);
  files.open_file("R.TXT", 1, -1, kReportMode);
  // One file may be open for input under several numbers.
  EXPECT_EQ(raised([&] { files.open_file("\\WORK\\R.TXT", 3, -1, kReportMode); }), std::nullopt);
  for (const char* name : {"R.TXT", "r.txt", "C:\\WORK\\R.TXT", ".\\R.TXT", "..\\WORK\\.\\R.TXT", "\\LINK.TXT"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(raised([&] { files.open_file(name, 2, -1, kSummaryMode); }), err::kFileAlreadyOpen);
  }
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
    EXPECT_EQ(machine.open_handles(), 1u);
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
  files.open_file("\\ANY\\con.txt", 2, -1, kSummaryMode);
  const FileEntry* entry = files.find(2);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->character_device);
  EXPECT_TRUE(entry->console_output);
  EXPECT_EQ(entry->buffer_size, 1);
  EXPECT_FALSE(entry->truncate_pending);
  EXPECT_EQ(calls_of(machine, sim::Op::set_device_info), std::vector<std::string>{"set_device_info 5 00a3"});
  printer.select_output(2);
  printer.print_text("a\x1A" "b", Ending::end_line);
  // Every byte is a DOS write of its own, and Ctrl-Z is not written.
  EXPECT_EQ(machine.device_output("CON"), "ab\r\n");
  EXPECT_EQ(calls_of(machine, sim::Op::write),
            (std::vector<std::string>{"write 5 1", "write 5 1", "write 5 1", "write 5 1"}));

  sim::SimMachine refused;
  refused.fail(sim::Op::set_device_info, dos_failure(dos_error::kAccessDenied));
  Files refused_files(refused, refused);
  EXPECT_EQ(raised([&] { refused_files.open_file("NUL", 2, -1, kSummaryMode); }), err::kDeviceIoError);
  EXPECT_EQ(refused_files.find(2), nullptr);
  EXPECT_EQ(refused.open_handles(), 0u);
}

TEST(WriteOut, CutsTheFileAtTheFirstWriteOutOnly) {
  sim::SimMachine machine;
  machine.add_file("C:\\S.TXT", "old contents");
  Files files(machine, machine);
  Screen screen(machine, machine, ScreenOutput::redirected);
  Printer printer(files, screen);
  files.open_file("S.TXT", 2, -1, kSummaryMode);
  EXPECT_EQ(machine.file("C:\\S.TXT"), "old contents");
  // A long text: 512 bytes through the buffer, the rest in one write.
  printer.select_output(2);
  printer.print_text(std::string(2000, 'L'), Ending::end_line);
  files.close_files({2});
  EXPECT_EQ(calls_of(machine, sim::Op::write),
            (std::vector<std::string>{"write 5 0", "write 5 512", "write 5 1488", "write 5 2"}));
  EXPECT_EQ(machine.file("C:\\S.TXT"), std::string(2000, 'L') + "\r\n");

  sim::SimMachine nothing;
  nothing.add_file("C:\\S.TXT", "old contents");
  Files nothing_files(nothing, nothing);
  nothing_files.open_file("S.TXT", 2, -1, kSummaryMode);
  nothing_files.close_files({2});
  EXPECT_EQ(nothing.file("C:\\S.TXT"), "");
}

TEST(WriteOut, TurnsEveryFailedWriteIntoItsError) {
  enum Failure { refused, short_by_one, short_by_two };
  const struct {
    const char* name;
    const char* file;
    Failure failure;
    uint16_t extended;
    DosVersion version;
    WriteOut where;
    uint16_t error;  // 0: the write is accepted
    bool entry_kept;
  } cases[] = {
      {"disk refused", "S.TXT", refused, 5, {5, 0}, WriteOut::print_statement, err::kPathFileAccessError, true},
      {"disk refused at close", "S.TXT", refused, 5, {5, 0}, WriteOut::closing, err::kPathFileAccessError, false},
      {"disk sharing", "S.TXT", refused, 32, {5, 0}, WriteOut::print_statement, err::kPermissionDenied, true},
      {"disk lock, DOS 2", "S.TXT", refused, 33, {2, 10}, WriteOut::print_statement, err::kPathFileAccessError,
       true},
      {"disk short", "S.TXT", short_by_one, 0, {5, 0}, WriteOut::print_statement, err::kDiskFull, false},
      {"device refused", "NUL", refused, 5, {5, 0}, WriteOut::print_statement, err::kDeviceIoError, true},
      {"device short", "NUL", short_by_one, 0, {5, 0}, WriteOut::print_statement, err::kDeviceIoError, false},
      {"console short by one", "CON", short_by_one, 0, {5, 0}, WriteOut::print_statement, 0, true},
      {"console short by two", "CON", short_by_two, 0, {5, 0}, WriteOut::print_statement, err::kDeviceIoError,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimMachine machine;
    machine.dos_version = c.version;
    machine.next_extended_error = c.extended;
    Files files(machine, machine);
    files.open_file(c.file, 2, -1, kSummaryMode);
    FileEntry& entry = *files.find(2);
    entry.truncate_pending = false;
    const std::vector<uint8_t> bytes = {'a', 'b', 'c'};
    switch (c.failure) {
      case refused: machine.fail(sim::Op::write, dos_failure(dos_error::kAccessDenied)); break;
      case short_by_one: machine.short_write(1, 2); break;
      case short_by_two: machine.short_write(1, 1); break;
    }
    const auto error = raised([&] { files.write_checked(entry, bytes, c.where); });
    EXPECT_EQ(error.value_or(0), c.error);
    EXPECT_EQ(files.find(2) != nullptr, c.entry_kept);
  }
}

TEST(CloseFiles, ClosesTheLastListedFirstAndStopsAtAFailure) {
  sim::SimMachine machine;
  machine.add_file("C:\\R.TXT", "x");
  Files files(machine, machine);
  files.open_file("R.TXT", 1, -1, kReportMode);
  files.open_file("S.TXT", 2, -1, kSummaryMode);
  files.close_files({7, 1, 2});
  EXPECT_EQ(calls_of(machine, sim::Op::close), (std::vector<std::string>{"close 6", "close 6", "close 5"}));
  EXPECT_FALSE(files.any_open());

  // Writing out file 2 fails: it is closed, and file 1 is left for the end.
  sim::SimMachine full;
  full.add_file("C:\\R.TXT", "x");
  Files full_files(full, full);
  full_files.open_file("R.TXT", 1, -1, kReportMode);
  full_files.open_file("S.TXT", 2, -1, kSummaryMode);
  full_files.find(2)->buffer_position = 10;
  full.short_write(2, 4);
  EXPECT_EQ(raised([&] { full_files.close_files({1, 2}); }), err::kDiskFull);
  EXPECT_EQ(full_files.find(2), nullptr);
  EXPECT_NE(full_files.find(1), nullptr);
  EXPECT_EQ(full.open_handles(), 1u);

  // DOS refuses the close itself: the entry is gone and the error raised.
  sim::SimMachine refused;
  refused.add_file("C:\\R.TXT", "x");
  Files refused_files(refused, refused);
  refused_files.open_file("R.TXT", 1, -1, kReportMode);
  refused_files.open_file("NUL", 2, -1, kSummaryMode);
  refused.fail(sim::Op::close, dos_failure(dos_error::kInvalidHandle));
  EXPECT_EQ(raised([&] { refused_files.close_files({2}); }), err::kDeviceIoError);
  refused.fail(sim::Op::close, dos_failure(dos_error::kInvalidHandle));
  refused.next_extended_error = dos_error::kInvalidHandle;
  EXPECT_EQ(raised([&] { refused_files.close_files({1}); }), err::kPathFileAccessError);
  EXPECT_FALSE(refused_files.any_open());
}

TEST(CloseFiles, TooManyHandlesIsTooManyFiles) {
  sim::SimMachine machine;
  machine.handle_limit = 6;
  machine.add_file("C:\\R.TXT", "x");
  Files files(machine, machine);
  files.open_file("R.TXT", 1, -1, kReportMode);
  EXPECT_EQ(raised([&] { files.open_file("R.TXT", 2, -1, kReportMode); }), err::kTooManyFiles);
}

}  // namespace
}  // namespace verider
