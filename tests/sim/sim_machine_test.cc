/*
 * Checks the simulated DOS machine from outside: each test fills a SimMachine with files,
 * directories, keys or injected failures, makes DOS-style calls on it, and compares the results
 * with the state the machine keeps. Results come back as a DosResult, which is tested for success
 * before its value or failure is looked at closely. The calls made are also kept in a list,
 * compared either as structures or as one line of text each. The steps within a test build on each
 * other, since handle numbers, file positions and injection counts carry over from one call to the
 * next, so adding or moving a call can change what later lines expect.
 */
#include "sim_machine.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace verider::sim {
namespace {

// The span only points into the text, so the text must outlive the call that uses it. For a string
// literal the length leaves out the closing zero byte: "abc" gives 3 bytes.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Everything left to read from the handle, in small reads so that the
// position is carried from one read to the next.
std::string read_rest(SimMachine& machine, Handle handle) {
  std::string out;
  std::array<uint8_t, 4> block{};
  // A read may return fewer bytes than the block holds, so only a count of zero ends the loop.
  // With 6 bytes left the counts are 4, 2 and 0.
  for (;;) {
    const DosResult<uint16_t> got = machine.read(handle, block);
    if (!got) {
      // ASSERT macros cannot be used in a function that returns a value, so the failure is
      // recorded here and the text gathered so far is returned.
      ADD_FAILURE() << "read failed with " << got.failure().code;
      return out;
    }
    if (got.value() == 0) return out;
    out.append(reinterpret_cast<const char*>(block.data()), got.value());
  }
}

// Each drive has its own current directory, and a path without a drive letter is taken on C. That
// is why "a:f" reaches A:\X\F while "R.TXT" reaches C:\WORK\SUB\R.TXT.
TEST(SimMachine, NormalisesPathsBeforeLookingThemUp) {
  SimMachine machine;
  machine.set_current_directory('C', "WORK\\SUB");
  machine.set_current_directory('A', "X");
  machine.add_file("C:\\WORK\\SUB\\R.TXT", "report");
  machine.add_file("A:\\X\\F", "floppy");
  machine.add_link("C:\\LINK.TXT", "C:\\WORK\\SUB\\R.TXT");
  // The error depends on where the lookup stops. C:\WORK exists but holds no R.TXT, so that is
  // file not found; a missing directory, or a file used as one as in "R.TXT\X", is path not found.
  // From C:\WORK\SUB two ".." steps reach the root, so a third has nowhere to go and also gives
  // path not found.
  const struct {
    const char* path;
    const char* same_as;  // empty when the open fails
    uint16_t error;
  } cases[] = {
      {"C:\\WORK\\SUB\\R.TXT", "C:\\WORK\\SUB\\R.TXT", 0},
      {"c:/work/sub/r.txt", "C:\\WORK\\SUB\\R.TXT", 0},
      {"R.TXT", "C:\\WORK\\SUB\\R.TXT", 0},
      {"C:R.TXT", "C:\\WORK\\SUB\\R.TXT", 0},
      {".\\R.TXT", "C:\\WORK\\SUB\\R.TXT", 0},
      {"..\\SUB\\.\\R.TXT", "C:\\WORK\\SUB\\R.TXT", 0},
      {"\\WORK\\SUB/R.TXT", "C:\\WORK\\SUB\\R.TXT", 0},
      {"r  .txt ", "C:\\WORK\\SUB\\R.TXT", 0},
      {"..\\..\\LINK.TXT", "C:\\LINK.TXT", 0},
      {"a:f", "A:\\X\\F", 0},
      {"A:\\X\\..\\X\\F.", "A:\\X\\F", 0},
      {"C:\\WORK\\R.TXT", "", dos_error::kFileNotFound},
      {"\\WORK\\NONE\\R.TXT", "", dos_error::kPathNotFound},
      {"R.TXT\\X", "", dos_error::kPathNotFound},
      {"..\\..\\..\\R.TXT", "", dos_error::kPathNotFound},
      {"Q:\\R.TXT", "", dos_error::kPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const DosResult<Handle> opened = machine.open(c.path, 0x40);
    if (c.error != 0) {
      // Stops the test here, because failure() below makes sense only for a refused open.
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.failure(), dos_failure(c.error));
      EXPECT_EQ(machine.identity(c.path), std::nullopt);
      continue;
    }
    ASSERT_TRUE(opened);
    // The optional from file() is dereferenced unchecked, so same_as must name a file that was
    // added above.
    EXPECT_EQ(read_rest(machine, opened.value()), *machine.file(c.same_as));
    EXPECT_TRUE(machine.close(opened.value()));
    EXPECT_EQ(machine.identity(c.path), machine.identity(c.same_as));
  }
  // A directory cannot be opened, yet it still has an identity, so identity() tells more than
  // whether open() would succeed.
  EXPECT_EQ(machine.open("..", 0).failure(), dos_failure(dos_error::kAccessDenied));
  EXPECT_EQ(machine.identity(".."), machine.identity("C:\\WORK"));
  EXPECT_EQ(machine.open_handles(), 0u);
  // A link and its target are one file under two names and share an identity; files on different
  // drives do not.
  EXPECT_EQ(machine.identity("\\LINK.TXT"), machine.identity("R.TXT"));
  EXPECT_NE(machine.identity("R.TXT"), machine.identity("A:F"));
  EXPECT_NE(machine.identity("R.TXT"), std::nullopt);
  // Calls are recorded with the path as passed.
  EXPECT_EQ(machine.calls.at(0), (Call{.op = Op::open, .path = "C:\\WORK\\SUB\\R.TXT", .mode = 0x40}));

  // An injection by path counts only the calls that reach the same file.
  machine.fail_path(Op::open, "c:/work/./sub/r.txt", dos_failure(dos_error::kSharingViolation));
  // The injection waits for the path it was given, so this open of another file neither fails nor
  // uses it up. The next open spells the path differently but reaches the same file and is
  // refused; the one after that succeeds because the injection is spent.
  EXPECT_TRUE(machine.open("A:\\X\\F", 0));
  const DosResult<Handle> refused = machine.open("..\\SUB\\R.TXT", 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.failure(), dos_failure(dos_error::kSharingViolation));
  EXPECT_TRUE(machine.open("R.TXT", 0));
}

// Hidden, system, directory and volume entries are found only when the search attributes ask for
// them, while read-only and archive never keep a file out. Among the entries that qualify, the
// first by name wins, not the first added.
TEST(SimMachine, FindFirstKeepsDosAttributeRuleAndNameOrder) {
  SimMachine machine;
  machine.add_file("C:\\D\\ZED.TXT", "z");
  machine.add_file("C:\\D\\BETA.TXT", "b", attribute::kReadOnly | attribute::kArchive);
  machine.add_file("C:\\D\\ALPHA.TXT", "a", attribute::kHidden);
  machine.add_file("C:\\D\\ACE.SYS", "s", attribute::kSystem);
  machine.add_file("C:\\D\\ARCH", "", 0);
  machine.add_directory("C:\\D\\AB");
  machine.add_file("C:\\D\\AB\\INNER.TXT", "i");
  machine.add_file("C:\\DISK", "", attribute::kVolume);
  const struct {
    const char* path;
    uint8_t attributes;
    const char* name;  // empty when nothing is found
    uint8_t found_attributes;
    uint16_t error;
  } cases[] = {
      {"C:\\D\\*.*", 0, "ARCH", 0x00, 0},
      {"C:\\D\\*.*", attribute::kDirectory, "AB", attribute::kDirectory, 0},
      {"C:\\D\\*.*", attribute::kSystem, "ACE.SYS", attribute::kSystem, 0},
      {"C:\\D\\*.*", attribute::kHidden, "ALPHA.TXT", attribute::kHidden, 0},
      {"C:\\D\\AL*.*", attribute::kHidden | attribute::kSystem, "ALPHA.TXT", attribute::kHidden, 0},
      {"c:/d/*.txt", 0, "BETA.TXT", 0x21, 0},
      {"C:\\D\\?ED.TXT", 0, "ZED.TXT", 0x20, 0},
      {"\\D\\AB\\..\\z*.*", 0, "ZED.TXT", 0x20, 0},
      {"C:\\D\\AB\\*.*", 0, "INNER.TXT", 0x20, 0},
      {"C:\\*.*", attribute::kVolume, "DISK", attribute::kVolume, 0},
      {"C:\\*.*", 0, "", 0, dos_error::kNoMoreFiles},
      {"C:\\D\\ZED", 0, "", 0, dos_error::kNoMoreFiles},
      {"C:\\D\\ALPHA.TXT", 0, "", 0, dos_error::kNoMoreFiles},
      {"C:\\D\\AB", 0, "", 0, dos_error::kNoMoreFiles},
      {"C:\\D\\INNER.TXT", 0, "", 0, dos_error::kNoMoreFiles},
      {"C:\\NONE\\*.*", 0, "", 0, dos_error::kPathNotFound},
      {"C:\\D\\ZED.TXT\\*.*", 0, "", 0, dos_error::kPathNotFound},
      {"C:\\D\\*\\INNER.TXT", 0, "", 0, dos_error::kPathNotFound},
      {"Q:\\*.*", 0, "", 0, dos_error::kPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " attributes " + std::to_string(c.attributes));
    // A new record for each case keeps a name left by an earlier search from satisfying the
    // checks.
    FindRecord record;
    const DosResult<void> found = machine.find_first(c.path, c.attributes, record);
    if (c.error != 0) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.failure(), dos_failure(c.error));
      EXPECT_EQ(machine.extended_error(), c.error);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(record.name(), c.name);
    // The attributes are those of the entry found, not those searched for: BETA.TXT gives 0x21,
    // read-only plus archive, although the search passed 0.
    EXPECT_EQ(record.bytes[FindRecord::kAttributeOffset], c.found_attributes);
  }
  EXPECT_EQ(machine.calls.at(0), (Call{.op = Op::find_first, .path = "C:\\D\\*.*", .mode = 0}));
  EXPECT_EQ(machine.calls.at(1), (Call{.op = Op::find_first, .path = "C:\\D\\*.*", .mode = attribute::kDirectory}));
}

// One file, reachable under two names, is followed through reading, writing, cutting and creating,
// so the order of the steps matters throughout.
TEST(SimMachine, OpensCreatesWritesAndCutsFiles) {
  SimMachine machine;
  machine.add_file("C:\\OLD.TXT", "old contents");
  machine.add_file("C:\\RO.TXT", "ro", attribute::kReadOnly);
  machine.add_link("C:\\DIR\\SAME.TXT", "C:\\OLD.TXT");

  const DosResult<Handle> reader = machine.open("C:\\OLD.TXT", 0x40);
  // The low bits of the mode choose the access: 0 reads, 1 writes, 2 does both, and 3 is refused
  // further down with error 12.
  const DosResult<Handle> writer = machine.open("C:\\OLD.TXT", 0x01);
  ASSERT_TRUE(reader && writer);
  // Handles 0 to 4 are the standard ones that a DOS program starts with, so the first file opened
  // gets 5.
  EXPECT_EQ(reader.value(), 5);
  EXPECT_EQ(writer.value(), 6);
  EXPECT_EQ(machine.write(reader.value(), bytes_of("x")).failure(), dos_failure(dos_error::kAccessDenied));
  std::array<uint8_t, 4> block{};
  EXPECT_EQ(machine.read(writer.value(), block).failure(), dos_failure(dos_error::kAccessDenied));
  // Overwrite at the position, then an empty write cuts the file there.
  EXPECT_EQ(machine.write(writer.value(), bytes_of("NEW")).value(), 3);
  // Three bytes replace "old" and the rest stays, which leaves the writer's position at 3.
  EXPECT_EQ(machine.file("C:\\OLD.TXT"), "NEW contents");
  EXPECT_EQ(machine.write(writer.value(), {}).value(), 0);
  // The cut made through one name shows under the other, because both lead to the same contents.
  EXPECT_EQ(machine.file("C:\\DIR\\SAME.TXT"), "NEW");
  // Writing goes on at position 3, right behind "NEW", and 9 more bytes make a file of 12.
  EXPECT_EQ(machine.write(writer.value(), bytes_of(" and more")).value(), 9);
  // The reader has a position of its own, still 0 since its refused write, so it sees the whole
  // file as it now stands.
  EXPECT_EQ(read_rest(machine, reader.value()), "NEW and more");

  // Handles: the lowest free one; closing an unknown one is refused.
  EXPECT_TRUE(machine.close(reader.value()));
  EXPECT_EQ(machine.close(reader.value()).failure(), dos_failure(dos_error::kInvalidHandle));
  const DosResult<Handle> again = machine.open("C:\\RO.TXT", 0);
  ASSERT_TRUE(again);
  // Handle 5 was freed above while the writer still holds 6, so the lowest free number is 5 again.
  EXPECT_EQ(again.value(), 5);

  // With file sharing no file that is open is cut, under any of its names.
  EXPECT_EQ(machine.create("C:\\DIR\\SAME.TXT", 0).failure(),
            critical_failure(critical_code::kSharingViolation, false));
  EXPECT_EQ(machine.extended_error(), dos_error::kSharingViolation);
  EXPECT_EQ(machine.file("C:\\OLD.TXT"), "NEW and more");
  EXPECT_TRUE(machine.close(writer.value()));
  // Create cuts an existing file, here through its second name.
  const DosResult<Handle> created = machine.create("C:\\DIR\\SAME.TXT", 0);
  ASSERT_TRUE(created);
  // Closing the writer freed 6, while 5 now belongs to C:\RO.TXT.
  EXPECT_EQ(created.value(), 6);
  EXPECT_EQ(machine.file("C:\\OLD.TXT"), "");
  // The create asked for attributes 0, but the archive bit is set all the same.
  EXPECT_EQ(machine.attributes("C:\\OLD.TXT"), attribute::kArchive);
  EXPECT_EQ(machine.write(created.value(), bytes_of("abc")).value(), 3);
  // A created handle can read as well as write. Its position is behind the 3 bytes just written,
  // so nothing is left to read.
  EXPECT_EQ(read_rest(machine, created.value()), "");
  EXPECT_EQ(machine.file("C:\\OLD.TXT"), "abc");

  // The calls run in order while this table is being built, before the loop checks the first
  // result. None of them should leave a handle open, which the count after the loop confirms.
  const struct {
    const char* what;
    DosResult<Handle> result;
    uint16_t error;
  } refusals[] = {
      {"read-only for writing", machine.open("C:\\RO.TXT", 0x01), dos_error::kAccessDenied},
      {"read-only for both", machine.open("C:\\RO.TXT", 0x42), dos_error::kAccessDenied},
      {"read-only created", machine.create("C:\\RO.TXT", 0), dos_error::kAccessDenied},
      {"directory opened", machine.open("C:\\DIR", 0), dos_error::kAccessDenied},
      {"directory created", machine.create("C:\\DIR", 0), dos_error::kAccessDenied},
      {"missing directory", machine.create("C:\\NONE\\X.TXT", 0), dos_error::kPathNotFound},
      {"invalid access code", machine.open("C:\\OLD.TXT", 0x03), 12},
      {"name of blanks opened", machine.open("C:\\DIR\\  ", 0x01), dos_error::kFileNotFound},
      {"name of blanks created", machine.create("C:\\DIR\\ .  ", 0), dos_error::kPathNotFound},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    ASSERT_FALSE(refusal.result);
    EXPECT_EQ(refusal.result.failure(), dos_failure(refusal.error));
  }
  // The refused create must not have emptied the read-only file.
  EXPECT_EQ(machine.file("C:\\RO.TXT"), "ro");
  // The drive roots are there from the start, and C:\DIR exists only because add_link made the
  // directory for its link. The list comes sorted by path.
  EXPECT_EQ(machine.paths(), (std::vector<std::string>{"A:\\", "B:\\", "C:\\", "C:\\DIR", "C:\\DIR\\SAME.TXT",
                                                       "C:\\OLD.TXT", "C:\\RO.TXT"}));
  EXPECT_EQ(machine.open_handles(), 2u);
  // The limit is on the handle number, not on how many are open: 5 and 6 are in use, the next
  // would be 7, and 7 is already too high. open_handles() leaves out the standard handles, so it
  // says 2.
  machine.handle_limit = 7;
  EXPECT_EQ(machine.open("C:\\OLD.TXT", 0).failure(), dos_failure(dos_error::kTooManyOpenFiles));
  EXPECT_EQ(machine.open_handles(), 2u);

  SimMachine fresh;
  ASSERT_TRUE(fresh.create("C:\\S.KPX", 0));
  (void)fresh.write(5, bytes_of("abc"));
  (void)fresh.write(5, {});
  (void)fresh.close(5);
  (void)fresh.open("s.kpx", 0x42);
  // In the text a write shows its handle and byte count, not the bytes, and an open shows its mode
  // in hexadecimal. Paths stay as they were passed, so "s.kpx" keeps its lower case.
  EXPECT_EQ(texts(fresh.calls),
            (std::vector<std::string>{"create C:\\S.KPX", "write 5 3", "write 5 0", "close 5", "open s.kpx 42"}));
}

TEST(SimMachine, InjectsAFailureAtTheNthCallOnce) {
  SimMachine machine;
  machine.add_file("C:\\R.TXT", "abcdef");
  machine.fail(Op::read, dos_failure(dos_error::kAccessDenied), 2);
  // Each kind of call has its own count, so the reads in between do not bring the failing open any
  // nearer.
  machine.fail(Op::open, critical_failure(critical_code::kNotReady, false), 2);
  const DosResult<Handle> opened = machine.open("C:\\R.TXT", 0);
  ASSERT_TRUE(opened);
  std::array<uint8_t, 2> block{};
  EXPECT_EQ(machine.read(opened.value(), block).value(), 2);
  EXPECT_EQ(machine.read(opened.value(), block).failure(), dos_failure(dos_error::kAccessDenied));
  EXPECT_EQ(machine.extended_error(), dos_error::kAccessDenied);
  // The failed read took nothing.
  EXPECT_EQ(read_rest(machine, opened.value()), "cdef");

  EXPECT_EQ(machine.open("C:\\R.TXT", 0).failure(), critical_failure(critical_code::kNotReady, false));
  // The refused open must not use up a handle.
  EXPECT_EQ(machine.open_handles(), 1u);
  // A critical failure is reported here as a DOS extended error number, 0x15 for a drive that is
  // not ready.
  EXPECT_EQ(machine.extended_error(), 0x15);
  EXPECT_TRUE(machine.open("C:\\R.TXT", 0));
  // This replaces the code that the last failure left behind, so a test can choose what
  // extended_error() reports.
  machine.next_extended_error = dos_error::kSharingViolation;
  EXPECT_EQ(machine.extended_error(), dos_error::kSharingViolation);

  // Drive numbers count from 1 for A, and 0 means the current drive, here C at its root, which
  // gives an empty directory. A drive that is not ready fails each of the calls tried on it. B
  // still exists although its directory cannot be read, and the missing drive 4 is a successful
  // answer of false, not a failure.
  SimMachine drives;
  drives.set_drive_not_ready('A');
  drives.set_current_directory_unreadable('B');
  const DosFailure not_ready = critical_failure(critical_code::kNotReady, false);
  FindRecord record;
  EXPECT_EQ(drives.drive_exists(1).failure(), not_ready);
  EXPECT_EQ(drives.current_directory(1).failure(), not_ready);
  EXPECT_EQ(drives.open("A:\\X", 0).failure(), not_ready);
  EXPECT_EQ(drives.create("A:X", 0).failure(), not_ready);
  EXPECT_EQ(drives.find_first("A:*.*", 0, record).failure(), not_ready);
  EXPECT_EQ(drives.current_directory(2).failure(), dos_failure(dos_error::kInvalidDrive));
  EXPECT_TRUE(drives.drive_exists(2).value());
  EXPECT_FALSE(drives.drive_exists(4).value());
  EXPECT_EQ(drives.current_directory(4).failure(), dos_failure(dos_error::kInvalidDrive));
  EXPECT_EQ(drives.current_directory(0).value(), "");
  // The count starts when the failure is set, not at the machine's first call. drive_exists has
  // already been called three times, yet the next call still succeeds and the one after it fails.
  drives.fail(Op::drive_exists, dos_failure(dos_error::kInvalidFunction), 2);
  EXPECT_TRUE(drives.drive_exists(3));
  // Without value() this tests whether the call succeeded, not whether the drive exists.
  EXPECT_FALSE(drives.drive_exists(3));
  EXPECT_TRUE(drives.drive_exists(3));
}

TEST(SimMachine, ShortWriteTakesPartOfTheBytes) {
  SimMachine machine;
  ASSERT_TRUE(machine.create("C:\\S.TXT", 0));
  // A short write and a failure can wait on the same count of write calls: the second write takes
  // only 3 bytes and the third fails.
  machine.short_write(2, 3);
  machine.fail(Op::write, dos_failure(dos_error::kAccessDenied), 3);
  EXPECT_EQ(machine.write(5, bytes_of("12345")).value(), 5);
  EXPECT_EQ(machine.write(5, bytes_of("67890")).value(), 3);
  EXPECT_EQ(machine.write(5, bytes_of("xyz")).failure(), dos_failure(dos_error::kAccessDenied));
  EXPECT_EQ(machine.write(5, bytes_of("!")).value(), 1);
  // The parts are "12345", then "678" from the short write, nothing from the failed one, and "!"
  // at the position where the short write stopped.
  EXPECT_EQ(machine.file("C:\\S.TXT"), "12345678!");

  // Writes to standard output are not counted: the screen makes as many as it likes.
  SimMachine console;
  ASSERT_TRUE(console.open("NUL", 1));
  console.short_write(2, 1);
  // Without a number the failure falls on the next counted write. So "ab" to handle 1 passes, "cd"
  // to handle 5 fails as the first counted write, "ef" passes, and "gh" is the second counted
  // write and gets only "g" through.
  console.fail(Op::write, dos_failure(dos_error::kAccessDenied));
  EXPECT_EQ(console.write(1, bytes_of("ab")).value(), 2);
  EXPECT_EQ(console.write(5, bytes_of("cd")).failure(), dos_failure(dos_error::kAccessDenied));
  EXPECT_EQ(console.write(1, bytes_of("ef")).value(), 2);
  EXPECT_EQ(console.write(5, bytes_of("gh")).value(), 1);
  EXPECT_EQ(console.standard_output, "abef");
  EXPECT_EQ(console.device_output("NUL"), "g");
}

TEST(SimMachine, CapturesWhatGoesToEachDevice) {
  SimMachine machine;
  // The directories must exist for the device names inside them to be recognised.
  machine.add_directory("C:\\ANY");
  machine.add_directory("C:\\X");
  // A device is recognised in either case, with any of the extensions tried here, and in a
  // directory that exists. PRN and AUX are captured under LPT1 and COM1.
  const struct {
    const char* path;
    const char* captured;
    uint16_t info;
  } cases[] = {
      {"NUL", "NUL", 0x8084},         {"\\ANY\\con.txt", "CON", 0x8083}, {"c:/x/Prn.doc", "LPT1", 0x80A0},
      {"LPT3", "LPT3", 0x80A0},       {"aux", "COM1", 0x80C0},           {"C:\\COM4.X", "COM4", 0x80C0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const DosResult<Handle> opened = machine.open(c.path, 0x02);
    ASSERT_TRUE(opened);
    EXPECT_EQ(machine.device_info(opened.value()).value(), c.info);
    // The path itself is the data written, so each captured text shows which case it came from.
    EXPECT_EQ(machine.write(opened.value(), bytes_of(c.path)).value(), std::string_view(c.path).size());
    // Reading a device gives end of file at once, even straight after a write to it.
    EXPECT_EQ(read_rest(machine, opened.value()), "");
    EXPECT_EQ(machine.identity(c.path), std::nullopt);
    EXPECT_EQ(machine.file(c.path), std::nullopt);
    EXPECT_TRUE(machine.close(opened.value()));
  }
  EXPECT_EQ(machine.device_output("LPT1"), "c:/x/Prn.doc");
  EXPECT_EQ(machine.device_output("prn"), "c:/x/Prn.doc");
  EXPECT_EQ(machine.device_output("COM1"), "aux");
  EXPECT_EQ(machine.device_output("CON"), "\\ANY\\con.txt");
  EXPECT_EQ(machine.device_output("LPT2"), "");
  // Writing to CON through a handle of its own is captured apart from standard output.
  EXPECT_EQ(machine.standard_output, "");
  // A device name in a directory that does not exist is no device.
  const DosResult<Handle> nowhere = machine.open("C:\\NODIR\\NUL", 0x02);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.failure(), dos_failure(dos_error::kPathNotFound));

  // Raw mode is set in the low byte of the word.
  const DosResult<Handle> con = machine.create("CON", 0);
  ASSERT_TRUE(con);
  EXPECT_TRUE(machine.set_device_info(con.value(), 0x00A3));
  // The high byte 0x80 is kept although the word passed in had zero there; only the low byte
  // changes, from 0x83 to 0xA3.
  EXPECT_EQ(machine.device_info(con.value()).value(), 0x80A3);
  EXPECT_EQ(machine.calls.back(), (Call{.op = Op::device_info, .handle = 5}));
  EXPECT_EQ(machine.calls.at(machine.calls.size() - 2), (Call{.op = Op::set_device_info, .handle = 5, .mode = 0x00A3}));

  // Standard output: handle 1 and direct console output, redirected or not.
  EXPECT_EQ(machine.device_info(1).value(), 0x80D3);
  EXPECT_EQ(machine.write(1, bytes_of("out")).value(), 3);
  machine.console_output('!');
  machine.stdout_redirected = true;
  // Redirected output looks like a file and no longer like a device, and so its device word can no
  // longer be set. Handle 0 is not affected.
  EXPECT_EQ(machine.device_info(1).value(), 0x0000);
  EXPECT_EQ(machine.device_info(0).value(), 0x80D3);
  EXPECT_EQ(machine.set_device_info(1, 0x0020).failure(), dos_failure(dos_error::kInvalidFunction));
  EXPECT_EQ(machine.write(1, bytes_of("more")).value(), 4);
  // Handle 1 and direct console output go into one text in the order of the calls, and redirecting
  // does not start a new one.
  EXPECT_EQ(machine.standard_output, "out!more");
  // A device name cannot be added as a file, even with an extension, since opening it would reach
  // the device.
  EXPECT_THROW(machine.add_file("C:\\X\\NUL.TXT", ""), std::invalid_argument);
}

TEST(SimMachine, KeyWaitDropsTheTypeAheadAndFlushDropsTheRestOfAnExtendedKey) {
  SimMachine machine;
  machine.key_ahead = {'a', 'b'};
  machine.keys = {0, 0x3B, 'y'};
  // The waiting "a" and "b" are dropped first, and then the first byte is taken from keys. An
  // extended key arrives as 0 followed by a second byte, and that byte, 0x3B, moves to key_ahead.
  EXPECT_EQ(machine.flush_and_wait_key(), 0);
  EXPECT_EQ(machine.key_ahead, std::deque<uint8_t>{0x3B});
  machine.flush_keyboard();
  EXPECT_TRUE(machine.key_ahead.empty());
  EXPECT_EQ(machine.flush_and_wait_key(), 'y');
  // With no keys left the wait returns 0 instead of blocking, and it still counts as a wait.
  EXPECT_EQ(machine.flush_and_wait_key(), 0);
  EXPECT_EQ(machine.key_waits, 3);
}

TEST(SimMachine, RecordsEachCallWithItsArgumentsAndAsOneLine) {
  SimMachine machine;
  (void)machine.version();
  (void)machine.drive_exists(3);
  (void)machine.set_serial_settings(3, SerialSettings{1200, 'E', 7, 2});
  (void)machine.allocate_memory(16);
  (void)machine.free_memory(0x2000);
  (void)machine.interrupt_vector(0x23);
  machine.set_interrupt_vector(0x24, FarPointer{0x1F3C, 0x0A30});
  machine.console_output(0x0D);
  machine.set_break_checking(true);
  (void)machine.printer_port(2);
  // In the simulation this call is recorded and returns, so the test can go on to look at the
  // list.
  machine.terminate(255);
  // Fields not named here keep their defaults, so the comparison also shows that a call sets
  // nothing beyond its own arguments.
  const std::vector<Call> expected = {
      {.op = Op::version},
      {.op = Op::drive_exists, .drive = 3},
      {.op = Op::set_serial_settings, .handle = 3, .settings = {1200, 'E', 7, 2}},
      {.op = Op::allocate_memory, .count = 16},
      {.op = Op::free_memory, .segment = 0x2000},
      {.op = Op::get_vector, .interrupt = 0x23},
      {.op = Op::set_vector, .interrupt = 0x24, .handler = {0x1F3C, 0x0A30}},
      {.op = Op::console_output, .byte = 0x0D},
      {.op = Op::set_break_checking, .on = true},
      {.op = Op::printer_port, .printer = 2},
      {.op = Op::terminate, .exit_code = 255},
  };
  EXPECT_EQ(machine.calls, expected);
  // Segments, vectors and bytes are written in hexadecimal, counts and exit codes in decimal:
  // 0x2000 becomes "2000" while 16 stays "16".
  EXPECT_EQ(
      texts(machine.calls),
      (std::vector<std::string>{"version", "drive_exists 3", "set_serial_settings 3 1200 E 7 2", "allocate_memory 16",
                                "free_memory 2000", "get_vector 23", "set_vector 24 1f3c:0a30", "console_output 0d",
                                "set_break_checking 1", "printer_port 2", "terminate 255"}));
  // Index 5 is the get_vector entry above, so adding an entry before it means changing this
  // number.
  EXPECT_EQ(calls_of(machine.calls, Op::get_vector), std::vector<Call>{expected[5]});

  machine.set_cursor_shape({0x27, 0x07});
  machine.scroll_up({0, 0, 23, 79}, 1, 0x07);
  machine.write_cells(0, {3, 0}, "TEXT", 0x07);
  // Screen calls go to a list of their own. The size is checked with ASSERT because the lines
  // below index into it.
  ASSERT_EQ(machine.bios_calls.size(), 3u);
  EXPECT_EQ(machine.bios_calls[0].op, BiosOp::set_cursor_shape);
  EXPECT_EQ(machine.bios_calls[0].shape, (CursorShape{0x27, 0x07}));
  EXPECT_EQ(machine.bios_calls[2].characters, "TEXT");
  // The text form does not follow the arguments exactly: write_cells leaves out its first argument
  // and puts the attribute 07 before the characters.
  EXPECT_EQ(texts(machine.bios_calls),
            (std::vector<std::string>{"set_cursor_shape 2707", "scroll_up 0 0 23 79 1 07", "write_cells 3 0 07 TEXT"}));

  // Only the calls up to free_memory can be made to fail.
  EXPECT_THROW(machine.fail(Op::terminate, dos_failure(dos_error::kInvalidFunction)), std::invalid_argument);
  EXPECT_THROW(machine.fail_allocation(Op::version), std::invalid_argument);
}

}  // namespace
}  // namespace verider::sim
