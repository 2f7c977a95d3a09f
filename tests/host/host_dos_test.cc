// The host DOS's own calls: the command tail, the environment and the drives,
// the vectors, searches, the handle table, memory, and where direct console
// output goes.

#include "platform/host/dos/host_dos.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "platform/host/console/host_bios.h"
#include "host_support.h"

namespace verider {
namespace {

using testing::bytes;
using testing::drain;
using testing::in_child;
using testing::HostFiles;

// Runs HostDos objects, each on its own Console with a list of arguments and one of environment
// strings, and checks what calls return as well as what they leave behind. Refused calls show up
// twice: as the failure in the result, and as the code that extended_error keeps in the object
// until a later call changes it. The searches and the handle table work on the fixture's directory
// tree and HostDos, while the other tests build their own. Redirected output is tested in a child
// process, because it replaces the standard descriptors.
TEST(HostDos, CommandTailEnvironmentAndDrives) {
  const struct {
    std::vector<std::string> arguments;
    std::string tail;
  } cases[] = {
      {{}, "\r"},
      {{"report.txt,out.txt"}, "report.txt,out.txt\r"},
      {{"a", "b c", "--help"}, "a b c --help\r"},
      {{std::string(100, 'x'), std::string(100, 'y')}, std::string(100, 'x') + " " + std::string(25, 'y') + "\r"},
  };
  for (const auto& c : cases) {
    host::Console console;
    HostDos dos(console, c.arguments, {});
    // The last case joins to 201 bytes and is cut to 126, in the middle of an argument: 100 + 1 +
    // 25. The carriage return comes after the cut, so the tail is 127 bytes at its longest here.
    EXPECT_EQ(dos.command_tail(), c.tail);
  }
  host::Console console;
  HostDos dos(console, {}, {"B=2", "A=1", "NO87=x"});
  // The strings keep the order they were given in, B before A; nothing sorts them.
  EXPECT_EQ(dos.environment(), (std::vector<std::string>{"B=2", "A=1", "NO87=x"}));
  EXPECT_EQ(dos.version().major, 5);
  EXPECT_EQ(dos.version().minor, 0);
  EXPECT_EQ(dos.current_drive(), 2);
  // This call counts drives from 1, so C is 3 here and 2 in current_drive above. Zero does not
  // stand for the current drive: it must come back as missing.
  for (uint8_t drive = 0; drive < 30; ++drive) {
    const DosResult<bool> exists = dos.drive_exists(drive);
    ASSERT_TRUE(exists.ok());
    EXPECT_EQ(exists.value(), drive == 3) << int(drive);
  }
  EXPECT_FALSE(dos.break_checking());
  dos.set_break_checking(true);
  EXPECT_TRUE(dos.break_checking());
}

TEST(HostDos, InterruptVectorsAreRecordedOnlyAndTheEndPutsBack23h) {
  // Every run finds the same vectors; setting one changes only the table.
  host::Console console;
  HostDos dos(console, {}, {});
  host::Console other_console;
  HostDos other(other_console, {}, {});
  std::array<FarPointer, 256> at_start;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int n = 0; n < 256; ++n) {
    at_start[n] = dos.interrupt_vector(static_cast<uint8_t>(n));
    EXPECT_EQ(other.interrupt_vector(static_cast<uint8_t>(n)), at_start[n]);
  }
  const FarPointer handler{0x1F3C, 0x0A20};
  for (const uint8_t n : {0x00, 0x23, 0x24}) dos.set_interrupt_vector(n, handler);
  EXPECT_EQ(dos.interrupt_vector(0x23), handler);
  dos.terminate(0);
  // As DOS does at the process end, 23h gets back what it held at start.
  EXPECT_EQ(dos.interrupt_vector(0x23), at_start[0x23]);
  // The other two vectors keep the handler, which shows that the end of the run puts back 23h
  // alone and not the whole table.
  EXPECT_EQ(dos.interrupt_vector(0x00), handler);
  EXPECT_EQ(dos.interrupt_vector(0x24), handler);
  EXPECT_NE(HostBios(console).equipment_list() & equipment::kCoprocessor, 0);
}

TEST_F(HostFiles, FindFirstListsNormalFilesByPattern) {
  const struct {
    std::string path;
    uint8_t attributes;
    std::string name;  // empty: no match
    // Read as the expected attribute byte when name is set, and as the DOS error code when name is
    // empty.
    uint16_t code_or_attribute;
  } cases[] = {
      {"*.*", 0, "LINK.TXT", attribute::kArchive},  // in byte order; links followed, dangling ones skipped
      {"R*.*", 0, "READONLY.TXT", attribute::kArchive | attribute::kReadOnly},
      {"rep?rt.txt", 0, "REPORT.TXT", attribute::kArchive},
      {"MONTHL~1.*", 0, "MONTHL~1.TXT", attribute::kArchive},
      {"SUB\\*.*", 0, "INNER.TXT", attribute::kArchive},
      {"*.*", attribute::kDirectory, "DIRLINK", attribute::kDirectory},
      {"SUB", attribute::kDirectory, "SUB", attribute::kDirectory},
      {"SUB", 0, "", dos_error::kNoMoreFiles},
      {"PIPE", 0, "", dos_error::kNoMoreFiles},
      {"SOCK", 0, "", dos_error::kNoMoreFiles},
      {"DEAD.TXT", 0, "", dos_error::kNoMoreFiles},
      {"HIDDEN*.*", 0, "", dos_error::kNoMoreFiles},
      {"*.DOC", 0, "", dos_error::kNoMoreFiles},
      {"NUL", 0, "", dos_error::kNoMoreFiles},
      {"", 0, "", dos_error::kNoMoreFiles},
      {"NOSUCH\\*.*", 0, "", dos_error::kPathNotFound},
      {"REPORT.TXT\\*.*", 0, "", dos_error::kPathNotFound},
  };
  // With the directory bit set, directories join the normal files instead of replacing them, so
  // "*.*" yields DIRLINK, which sorts before LINK.TXT. A last part that matches nothing gives
  // kNoMoreFiles, but a missing directory, or a file used as one, gives kPathNotFound.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FindRecord record;
    const DosResult<void> found = dos.find_first(tree.dos(c.path), c.attributes, record);
    if (c.name.empty()) {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.failure(), dos_failure(c.code_or_attribute));
      EXPECT_EQ(dos.extended_error(), c.code_or_attribute);
    } else {
      ASSERT_TRUE(found.ok());
      EXPECT_EQ(record.name(), c.name);
      EXPECT_EQ(record.bytes[FindRecord::kAttributeOffset], c.code_or_attribute);
    }
  }
}

TEST_F(HostFiles, HandlesAreTheLowestFreeFromFiveUpToTheLimit) {
  // DOS's limit must be the one met, not the process's.
  rlimit files {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  // The loop below holds 250 files open beside the descriptors the process already has, so 300
  // leaves some room. A process may raise its soft limit up to the hard one without privileges;
  // the test is skipped only if the hard one is too low.
  if (files.rlim_cur < 300 && files.rlim_max >= 300) {
    files.rlim_cur = 300;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  if (files.rlim_cur < 300) GTEST_SKIP() << "fewer than 300 descriptors allowed";
  const std::string path = tree.dos("REPORT.TXT");
  std::vector<Handle> open;
  for (;;) {
    const DosResult<Handle> handle = dos.open(path, 0);
    if (!handle.ok()) {
      EXPECT_EQ(handle.failure(), dos_failure(dos_error::kTooManyOpenFiles));
      EXPECT_EQ(dos.extended_error(), dos_error::kTooManyOpenFiles);
      break;
    }
    // Ends the loop if no open is ever refused.
    ASSERT_LT(open.size(), 300u);
    // The first open gives 5 + 0, the last one that succeeds 5 + 249 = 254.
    EXPECT_EQ(handle.value(), HostDos::kFirstFileHandle + open.size());
    open.push_back(handle.value());
  }
  // With 0 to 4 taken, 250 handles are left of DOS's 255.
  EXPECT_EQ(open.size(), 250u);
  // Leaves one gap in a full table, so the next open can only succeed by taking 7 again.
  ASSERT_TRUE(dos.close(7).ok());
  const DosResult<Handle> reused = dos.open(path, 0);
  ASSERT_TRUE(reused.ok());
  EXPECT_EQ(reused.value(), 7);
  // The list still holds 7, which now names the reopened file, so this closes each handle exactly
  // once.
  for (const Handle h : open) EXPECT_TRUE(dos.close(h).ok());
  // 3 and 4 lie below the file handles, 7 and 77 were open until just now, and 255 and 300 lie
  // above the highest one given out.
  for (const Handle unknown : {3, 4, 7, 77, 255, 300}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(dos.close(unknown).failure(), dos_failure(dos_error::kInvalidHandle));
    uint8_t buffer[4];
    EXPECT_EQ(dos.read(unknown, buffer).failure(), dos_failure(dos_error::kInvalidHandle));
    EXPECT_EQ(dos.write(unknown, bytes("x")).failure(), dos_failure(dos_error::kInvalidHandle));
    EXPECT_EQ(dos.device_info(unknown).failure(), dos_failure(dos_error::kInvalidHandle));
    EXPECT_EQ(dos.set_device_info(unknown, 0x20).failure(), dos_failure(dos_error::kInvalidHandle));
    EXPECT_EQ(dos.extended_error(), dos_error::kInvalidHandle);
  }
  // Closing a standard handle leaves the host's descriptor alone.
  EXPECT_TRUE(dos.close(0).ok());
  EXPECT_NE(::fcntl(0, F_GETFD), -1);
}

TEST(HostDos, ConsoleOutputGoesToStandardErrorOnlyWhenSentThere) {
  // Standard output appended to a file of the run: asking which file a name
  // or a handle reaches changes nothing; the explicit call sends what waits
  // and all that follows to standard error.
  testing::TempDir tree;
  tree.write("r.txt", "report ");
  // The child gives up its session, and with it any controlling terminal, and redirects
  // descriptors 1 and 2 without touching the test process. Its findings come back as a string, so
  // a failed setup step shows up in the comparison of result.
  const std::string result = in_child([&tree] {
    ::setsid();
    const int out = ::open(tree.host("r.txt").c_str(), O_WRONLY | O_APPEND);
    int errors[2];
    if (out < 0 || ::pipe(errors) != 0) return std::string("no descriptors");
    ::dup2(out, STDOUT_FILENO);
    ::dup2(errors[1], STDERR_FILENO);
    host::Console console;
    HostDos dos(console, {}, {});
    dos.console_output('a');
    const DosResult<Handle> report = dos.open(tree.dos("R.TXT"), 0x40);
    if (!report.ok()) return std::string("no report");
    const bool same = dos.identity(tree.dos("R.TXT")) == dos.standard_output_identity() &&
                      dos.handle_identity(report.value()) == dos.standard_output_identity();
    (void)dos.flush_and_wait_key();  // no terminal: written out, no wait
    dos.console_output('b');
    (void)dos.write(kStdout, bytes("c"));
    // At this point 'a' is already in the file, while 'b' and the "c" written through the handle
    // still wait. Both must move to the pipe, ahead of 'd'.
    dos.send_console_output_to_standard_error();
    dos.console_output('d');
    dos.terminate(0);
    // Drained after terminate, so that output held until the end of the run counts too.
    return std::string(same ? "same " : "other ") + drain(errors[0]);
  });
  EXPECT_EQ(result, "same bcd");
  EXPECT_EQ(tree.read("r.txt"), "report a");
}

TEST(HostDosMemory, BlocksComeFromTheDosMemoryAndItsRefusalsAreRecorded) {
  host::Console console;
  HostDos dos(console, {}, {});
  const DosResult<uint16_t> first = dos.allocate_memory(16);
  ASSERT_TRUE(first.ok());
  // Sizes are asked for in paragraphs of 16 bytes: 16 of them make 256 bytes.
  ASSERT_EQ(dos.memory_block(first.value()).size(), 256u);
  EXPECT_TRUE(dos.free_memory(first.value()).ok());
  EXPECT_TRUE(dos.memory_block(first.value()).empty());
  // A block can be freed once; its number is unknown afterwards.
  EXPECT_EQ(dos.free_memory(first.value()).failure(), dos_failure(dos_error::kInvalidBlock));
  EXPECT_EQ(dos.extended_error(), dos_error::kInvalidBlock);
  // 0xFFFF paragraphs are 1,048,560 bytes, nearly the whole real-mode megabyte, so this cannot be
  // met.
  EXPECT_EQ(dos.allocate_memory(0xFFFF).failure(), dos_failure(dos_error::kNotEnoughMemory));
  EXPECT_EQ(dos.extended_error(), dos_error::kNotEnoughMemory);
}

}  // namespace
}  // namespace verider
