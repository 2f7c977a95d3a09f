// Reads and writes of regular files through the large blocks behind DOS's
// small transfers: what the file holds, cuts, full disks and size limits,
// and a signal that ends the run.

#include "platform/host/sys/buffered_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/host/dos/host_dos.h"
#include "platform/host/sys/signals.h"
#include "host_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::in_child;
using testing::HostFiles;

// Drives HostDos on real files and compares what the calls return, what later calls on the same
// handle see, and what the host finds in the file. Reads may come from a block fetched ahead and
// writes may be held back, yet both must act as if they had gone straight to the file at DOS's own
// position. Cases that change process limits or signals run in a child, which reports back as a
// string while the parent inspects the file it left. write_blocks and expected_blocks share one
// letter pattern by offset, so a lost or shifted block shows.
TEST_F(HostFiles, ReadsMatchTheFileAcrossReadAheadAndWrites) {
  std::string content(200000, '\0');
  // The pattern repeats after 251 bytes, a prime, so it never lines up with blocks of 512 or
  // larger powers of two; data taken from the wrong block cannot pass for the right data.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  tree.write("big.dat", content);
  auto read_bytes = [this](Handle h, size_t count) {
    std::vector<uint8_t> buffer(count);
    const DosResult<uint16_t> n = dos.read(h, buffer);
    EXPECT_TRUE(n.ok());
    // Keeps just the bytes the call reported. A failed read gives an empty string, which also ends
    // the loop below instead of letting it spin.
    return std::string(buffer.begin(), buffer.begin() + (n.ok() ? n.value() : 0));
  };
  {
    const DosResult<Handle> h = dos.open(tree.dos("BIG.DAT"), 0);
    ASSERT_TRUE(h.ok());
    std::string all;
    // 70000 is more than a uint16_t count can report, so that read must come back short; since
    // only reported bytes are appended, the next read still continues at the right offset.
    for (size_t count : {512u, 512u, 70000u, 512u}) all += read_bytes(h.value(), count);
    std::string piece;
    while (!(piece = read_bytes(h.value(), 512)).empty()) all += piece;
    EXPECT_EQ(all, content);
    // A read at the end of the file keeps succeeding with a count of 0; it is no error.
    EXPECT_EQ(read_bytes(h.value(), 512), "");
    EXPECT_EQ(dos.write(h.value(), bytes("x")).failure(), dos_failure(dos_error::kAccessDenied));
    EXPECT_TRUE(dos.close(h.value()).ok());
  }
  {
    // A write lands where DOS has read to, not where the read-ahead got.
    const DosResult<Handle> h = dos.open(tree.dos("BIG.DAT"), 2);
    ASSERT_TRUE(h.ok());
    // 1512 is no multiple of 512, so DOS's position lies inside whatever was read ahead. The write
    // must land at 1512 and the next read go on at 1515.
    EXPECT_EQ(read_bytes(h.value(), 1512), content.substr(0, 1512));
    const DosResult<uint16_t> written = dos.write(h.value(), bytes("XYZ"));
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written.value(), 3);
    EXPECT_EQ(read_bytes(h.value(), 100), content.substr(1515, 100));
    EXPECT_TRUE(dos.close(h.value()).ok());
    std::string changed = content;
    changed.replace(1512, 3, "XYZ");
    EXPECT_EQ(tree.read("big.dat"), changed);
  }
  {
    const DosResult<Handle> h = dos.open(tree.dos("REPORT.TXT"), 1);
    ASSERT_TRUE(h.ok());
    uint8_t buffer[4];
    // Open mode 1 is for writing alone, the counterpart of the refused write on the mode 0 handle
    // above.
    EXPECT_EQ(dos.read(h.value(), buffer).failure(), dos_failure(dos_error::kAccessDenied));
    EXPECT_TRUE(dos.close(h.value()).ok());
  }
}

TEST_F(HostFiles, ViewsShowTheNextReadsWhereTheyLieAndReadsGoOnBehindThem) {
  std::string content(200000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 % 253);
  tree.write("big.dat", content);
  const DosResult<Handle> h = dos.open(tree.dos("BIG.DAT"), 0);
  ASSERT_TRUE(h.ok());
  // Views and reads by turns: a view of whole reads of 512 bytes, some of
  // them made, then a read; the last, short read is shown by no view.
  std::string all;
  // Has no end condition of its own: a round moves on by at least one viewed read and one real
  // read, until less than a whole read is left and the view is empty.
  for (size_t round = 0;; ++round) {
    const std::span<const uint8_t> view = dos.read_view(h.value(), 512);
    if (view.empty()) break;
    // Together with the check for an empty view this makes view.size() / 512 at least 1, which the
    // remainder below needs as its divisor.
    ASSERT_EQ(view.size() % 512, 0u);
    ASSERT_EQ(std::string(view.begin(), view.end()), content.substr(all.size(), view.size()));
    // Every third round takes the whole view, the others a part of it from 1 read up to all. With
    // a view of 8 reads, round 5 takes 1 + 5 % 8 = 6.
    const size_t reads = round % 3 == 0 ? view.size() / 512 : 1 + round % (view.size() / 512);
    all.append(view.begin(), view.begin() + static_cast<std::ptrdiff_t>(reads * 512));
    // Looking at a view does not move the position; this does, by reads * 512 bytes. Without it
    // the read below would return bytes already appended.
    dos.take_reads(h.value(), 512, reads);
    std::vector<uint8_t> buffer(512);
    const DosResult<uint16_t> n = dos.read(h.value(), buffer);
    ASSERT_TRUE(n.ok());
    all.append(buffer.begin(), buffer.begin() + n.value());
  }
  std::vector<uint8_t> buffer(512);
  // Picks up what no view shows: 200000 is 390 * 512 + 320, so the file ends in a read of 320
  // bytes, unless the last round's own read already took it.
  for (DosResult<uint16_t> n = dos.read(h.value(), buffer); n.ok() && n.value() > 0; n = dos.read(h.value(), buffer)) {
    all.append(buffer.begin(), buffer.begin() + n.value());
  }
  EXPECT_EQ(all, content);
  EXPECT_TRUE(dos.read_view(h.value(), 512).empty());
  EXPECT_TRUE(dos.close(h.value()).ok());
  // Nothing is shown of a file open for writing alone, nor of a device.
  for (const char* name : {"BIG.DAT", "NUL"}) {
    SCOPED_TRACE(name);
    // NUL is opened by its bare name, while BIG.DAT needs its path in the tree.
    const DosResult<Handle> other = dos.open(std::string(name) == "NUL" ? "NUL" : tree.dos(name), 1);
    ASSERT_TRUE(other.ok());
    EXPECT_TRUE(dos.read_view(other.value(), 512).empty());
    EXPECT_TRUE(dos.close(other.value()).ok());
  }
}

TEST_F(HostFiles, EmptyWriteCutsARegularFileAtItsPosition) {
  tree.write("digits.txt", "0123456789");
  const DosResult<Handle> h = dos.open(tree.dos("DIGITS.TXT"), 2);
  ASSERT_TRUE(h.ok());
  uint8_t buffer[4];
  // Puts DOS's position at 4, though the whole file is small enough to have been read ahead. The
  // cut must use the 4.
  ASSERT_EQ(dos.read(h.value(), buffer).value(), 4);
  const DosResult<uint16_t> cut = dos.write(h.value(), {});
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut.value(), 0);
  // Read while the handle is still open: the cut reaches the file at once and does not wait for
  // the close.
  EXPECT_EQ(tree.read("digits.txt"), "0123");
  EXPECT_TRUE(dos.close(h.value()).ok());

  // The summary file's pattern: opened for writing, cut at position 0.
  const DosResult<Handle> w = dos.open(tree.dos("DIGITS.TXT"), 1);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(tree.read("digits.txt"), "0123");  // opening never truncates
  ASSERT_TRUE(dos.write(w.value(), {}).ok());
  EXPECT_EQ(tree.read("digits.txt"), "");
  EXPECT_TRUE(dos.close(w.value()).ok());

  // On anything that is not a regular file it changes nothing.
  const DosResult<Handle> fifo = dos.open(tree.dos("PIPE"), 2);
  ASSERT_TRUE(fifo.ok());
  const DosResult<uint16_t> nothing = dos.write(fifo.value(), {});
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(nothing.value(), 0);
  EXPECT_TRUE(dos.close(fifo.value()).ok());
}

TEST(HostDosWrite, FullDiskOrSizeLimitGivesAShortWrite) {
  testing::TempDir tree;
  const std::string result = in_child([&tree] {
    // Sets both the soft and the hard limit, which an ordinary process cannot raise again, hence
    // the child. With SIGXFSZ ignored, a write past the limit fails with an error instead of
    // killing the process.
    const rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
    host::Console console;
    HostDos dos(console, {}, {});
    const DosResult<Handle> h = dos.create(tree.dos("BIG.TXT"), 0);
    if (!h.ok()) return std::string("create failed");
    // Of 1500 bytes 1000 fit. A full disk is told by a successful call with a small count, so this
    // returns 1000 and the next write returns 0, neither of them a failure.
    const DosResult<uint16_t> first = dos.write(h.value(), bytes(std::string(1500, 'a')));
    const DosResult<uint16_t> second = dos.write(h.value(), bytes("more"));
    if (!first.ok() || !second.ok()) return std::string("write failed");
    return std::to_string(first.value()) + " " + std::to_string(second.value());
  });
  EXPECT_EQ(result, "1000 0");
  EXPECT_EQ(tree.read("BIG.TXT"), std::string(1000, 'a'));

  // A device node that is always full.
  host::Console console;
  HostDos dos(console, {}, {});
  // The size limit part has already been checked by now; just the device part depends on this
  // node.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const DosResult<Handle> full = dos.open("C:\\DEV\\FULL", 1);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(dos.device_info(full.value()).value(), 0x8080);
  const DosResult<uint16_t> none = dos.write(full.value(), bytes("0123456789"));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), 0);
  EXPECT_TRUE(dos.close(full.value()).ok());
}

// 512-byte writes as the summary file gets them: the cut first, then blocks.
// Returns the count of each write up to the first short one.
std::vector<uint16_t> write_blocks(HostDos& dos, Handle h, size_t blocks) {
  std::vector<uint16_t> counts;
  // The empty write truncates at the current position, so the handle must stand at 0 for the
  // blocks to make up the whole file.
  EXPECT_TRUE(dos.write(h, {}).ok());
  std::string block(512, '\0');
  for (size_t i = 0; i < blocks; ++i) {
    // Letters follow the offset in the file, not in the block: 512 % 26 is 18, so block 0 starts
    // with 'a' and block 1 with 's'.
    for (size_t j = 0; j < block.size(); ++j) block[j] = static_cast<char>('a' + (i * 512 + j) % 26);
    const DosResult<uint16_t> n = dos.write(h, bytes(block));
    if (!n.ok()) break;
    counts.push_back(n.value());
    // The short count is already stored, so callers find it in counts.back(); a failed write
    // stores nothing and shows as a missing entry.
    if (n.value() < 512) break;
  }
  return counts;
}

// Same letters as write_blocks, but for any size, so a file cut in the middle of a block can be
// compared too.
std::string expected_blocks(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 26);
  return out;
}

TEST(HostDosWrite, WritesHeldInLargeBlocksStillFallShortAtTheSizeLimit) {
  // Far past the first block, where writes wait in reserved space; the limit
  // is no multiple of 512.
  for (const size_t limit : {300001u, 2u * 1024 * 1024 + 77}) {
    SCOPED_TRACE(limit);
    testing::TempDir tree;
    const std::string result = in_child([&] {
      const rlimit size{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &size);
      ::signal(SIGXFSZ, SIG_IGN);
      host::Console console;
      HostDos dos(console, {}, {});
      const DosResult<Handle> h = dos.create(tree.dos("BIG.TXT"), 0);
      if (!h.ok()) return std::string("create failed");
      // Asks for ten blocks more than fit, so that the short write ends the loop and not the block
      // count.
      const std::vector<uint16_t> counts = write_blocks(dos, h.value(), limit / 512 + 10);
      // Once the limit is hit, a further write must report 0 and not accept bytes that could never
      // reach the file.
      const DosResult<uint16_t> after = dos.write(h.value(), bytes("more"));
      const bool closed = dos.close(h.value()).ok();
      return std::to_string(counts.size()) + " " + std::to_string(counts.back()) + " " +
             std::to_string(after.ok() ? after.value() : 9999) + (closed ? " closed" : " close failed");
    });
    // For 300001 = 585 * 512 + 481 this is "586 481 0 closed". The shortage has to be told by the
    // write it happens in; finding it when held bytes go out at the close would be too late for
    // DOS.
    EXPECT_EQ(result, std::to_string(limit / 512 + 1) + " " + std::to_string(limit % 512) + " 0 closed");
    EXPECT_EQ(tree.read("BIG.TXT"), expected_blocks(limit));
  }
}

TEST(HostDosWrite, ASignalThatEndsTheRunLeavesEveryWrittenByteInTheFile) {
  testing::TempDir tree;
  const size_t blocks = 700;  // past the first 128 KB: the last writes wait
  const std::string result = in_child([&] {
    // Must come before the raise: the default action of SIGTERM would end the child with the held
    // writes still in memory.
    host::install_signal_dispositions();
    host::Console console;
    HostDos dos(console, {}, {});
    const DosResult<Handle> h = dos.create(tree.dos("BIG.TXT"), 0);
    if (!h.ok()) return std::string("create failed");
    // The handle is left open on purpose, so no close can bring out the held bytes before the
    // signal does.
    if (write_blocks(dos, h.value(), blocks).size() != blocks) return std::string("write failed");
    ::raise(SIGTERM);
    return std::string("still running");
  });
  // The child has to die by the signal itself; a normal exit would hide from its parent how the
  // run ended.
  EXPECT_EQ(result, "child died by signal " + std::to_string(SIGTERM));
  EXPECT_EQ(tree.read("BIG.TXT"), expected_blocks(blocks * 512));
  struct stat st {};
  ASSERT_EQ(::stat(tree.host("BIG.TXT").c_str(), &st), 0);
  // Space reserved past the end does not show in the file's size, but it does in st_blocks, which
  // counts units of 512 bytes. The 64 KB leave room for the file system's own rounding.
  EXPECT_LE(static_cast<size_t>(st.st_blocks) * 512, blocks * 512 + 64 * 1024);
}

TEST(HostDosWrite, NoReservedSpaceOutlivesTheFileAndHeldBytesComeFirst) {
  testing::TempDir tree;
  host::Console console;
  HostDos dos(console, {}, {});
  const size_t size = 3 * 1024 * 1024 + 300;
  {
    const DosResult<Handle> h = dos.create(tree.dos("BIG.TXT"), 0);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(write_blocks(dos, h.value(), size / 512).size(), size / 512);
    // 6144 blocks end at offset 3145728; this writes the last 300 bytes, so the file does not end
    // on a block boundary.
    ASSERT_EQ(dos.write(h.value(), bytes(expected_blocks(size).substr(size / 512 * 512))).value(), 300);
    EXPECT_TRUE(dos.close(h.value()).ok());
  }
  EXPECT_EQ(tree.read("BIG.TXT"), expected_blocks(size));
  struct stat st {};
  ASSERT_EQ(::stat(tree.host("BIG.TXT").c_str(), &st), 0);
  EXPECT_LE(static_cast<size_t>(st.st_blocks) * 512, size + 64 * 1024);

  // On a handle for reading and writing, a read after held writes and the
  // cut at the position see them.
  const DosResult<Handle> h = dos.open(tree.dos("BIG.TXT"), 2);
  ASSERT_TRUE(h.ok());
  // Capital letters do not occur in the old content, so overwritten and untouched parts can be
  // told apart.
  const std::string overwrite(400 * 1024, 'W');
  for (size_t at = 0; at < overwrite.size(); at += 512) {
    ASSERT_EQ(dos.write(h.value(), bytes(std::string_view(overwrite).substr(at, 512))).value(), 512);
  }
  std::vector<uint8_t> next(512);
  // The 800 writes end at 409600, and the read must return the old bytes from there, though some
  // of the writes may still be held.
  ASSERT_EQ(dos.read(h.value(), next).value(), 512);
  EXPECT_EQ(std::string(next.begin(), next.end()), expected_blocks(size).substr(overwrite.size(), 512));
  ASSERT_EQ(dos.write(h.value(), bytes(overwrite.substr(0, 1000))).value(), 1000);
  // Position is now 409600 + 512 + 1000 = 411112. The held bytes have to be in place when the file
  // is cut there, and nothing of the old 3 MB may remain behind them.
  ASSERT_TRUE(dos.write(h.value(), {}).ok());
  EXPECT_TRUE(dos.close(h.value()).ok());
  EXPECT_EQ(tree.read("BIG.TXT"),
            overwrite + expected_blocks(size).substr(overwrite.size(), 512) + overwrite.substr(0, 1000));
}

}  // namespace
}  // namespace verider
