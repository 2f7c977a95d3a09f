// Reports read ahead on a thread of their own: which files get one, that
// every read gives what the same read made on its own would give, also
// when the file changes under the run or a read fails, and that the run's
// signals never reach the thread.

// The reads of this binary are caught (read_fault.h); the C library's
// fortified inline versions of them would clash with the definitions.
#undef _FORTIFY_SOURCE

#include "platform/host/sys/reading_thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/dos/host_dos.h"
#include "platform/host/sys/buffered_file.h"
#include "host_support.h"
#include "read_fault.h"

namespace verider {
namespace {

using host::BufferedFile;
using host::ReadingThread;
using testing::in_child;
using testing::TempDir;

constexpr size_t kMiB = 1024 * 1024;

// A host DOS that reads a long report as the run does where a processor is
// free for the thread (on it while the run goes faster so), or as where
// none is, whatever else the machine runs meanwhile.
host::ReadAhead while_faster() { return host::ReadAhead::on_thread_while_faster; }
host::ReadAhead never() { return host::ReadAhead::in_turn; }
HostDosSettings processors(bool free) { return HostDosSettings{.read_ahead = free ? while_faster : never}; }
constexpr size_t kBlock = BufferedFile::kReadBlock;
// Where the thread starts reading, whatever the blocks before took to read:
// after those read in turn to time them. Where it does not pay, it is given
// up only after two stretches timed on it, the first after a round of the
// ring: a change before that meets it however fast the machine runs.
constexpr size_t kThreadStart = (BufferedFile::kTimedInTurn + 1) * kBlock;
constexpr size_t kThreadKeptTo =
    kThreadStart + (ReadingThread::kBlocks + 2 * BufferedFile::kTimedOnThread) * kBlock;
// The shortest file that gets a thread.
constexpr size_t kLeast = kThreadStart + BufferedFile::kThreadFrom;
// How far the thread may have read past the block the run is reading.
constexpr size_t kAheadAtMost = ReadingThread::kBlocks * kBlock;

// The read fault armed for the file at `path` while this lives, so that a
// failed assertion leaves it unarmed too.
class ArmedFault {
 public:
  explicit ArmedFault(const std::string& path, off_t offset = std::numeric_limits<off_t>::max(),
                      unsigned read_pause_us = 0, unsigned pread_pause_us = 0) {
    testing::ReadFault& fault = testing::read_fault;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    fault.device = st.st_dev;
    fault.inode = st.st_ino;
    fault.offset = offset;
    fault.read_pause_us = read_pause_us;
    fault.pread_pause_us = pread_pause_us;
    fault.end_found.store(false);
    fault.preads.store(0);
    fault.armed.store(true);
  }
  ~ArmedFault() { testing::read_fault.armed.store(false); }
  ArmedFault(const ArmedFault&) = delete;
  ArmedFault& operator=(const ArmedFault&) = delete;
};

std::string pattern(size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * seed + i / 4093) % 251);
  return out;
}

// The threads of this process.
size_t threads() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

void append_to(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  size_t written = 0;
  EXPECT_TRUE(host::write_fully(fd, testing::bytes(bytes), written));
  ::close(fd);
}

// A file read through DOS as the line scan reads it: whole reads of 512
// bytes shown where they lie and taken, some at a time, a read of 512 bytes
// between, until a read gives nothing or fails.
struct Reading {
  std::string bytes;
  std::vector<uint16_t> counts;  // of each read, in order
  std::optional<DosFailure> failure;
  size_t most_threads = 0;
};

// `at_offset` is called once the bytes read reach it, with them.
Reading read_through_dos(HostDos& dos, Handle h, size_t at_offset = SIZE_MAX,
                         const std::function<void()>& change = {}) {
  Reading out;
  std::vector<uint8_t> buffer(512);
  for (size_t round = 0;; ++round) {
    if (change && out.bytes.size() >= at_offset) {
      change();
      at_offset = SIZE_MAX;
    }
    const std::span<const uint8_t> view = dos.read_view(h, 512);
    out.most_threads = std::max(out.most_threads, threads());
    if (!view.empty()) {
      const size_t reads = round % 2 == 0 ? view.size() / 512 : 1 + round % (view.size() / 512);
      out.bytes.append(view.begin(), view.begin() + static_cast<std::ptrdiff_t>(reads * 512));
      out.counts.insert(out.counts.end(), reads, 512);
      dos.take_reads(h, 512, reads);
    }
    const DosResult<uint16_t> n = dos.read(h, buffer);
    if (!n.ok()) {
      out.failure = n.failure();
      return out;
    }
    out.counts.push_back(n.value());
    if (n.value() == 0) return out;
    out.bytes.append(buffer.begin(), buffer.begin() + n.value());
  }
}

TEST(ReadingThread, LongFilesOpenForReadingAloneAreReadOnAThreadGivingTheSameBytes) {
  const struct {
    const char* name;
    size_t size;
    uint8_t mode;
    bool processor_free;
    bool thread;
  } cases[] = {
      {"long, for reading", 9 * kMiB + 300, 0, true, true},
      {"just long enough", kLeast, 0, true, true},
      {"a byte too short", kLeast - 1, 0, true, false},
      {"for reading and writing", 9 * kMiB, 2, true, false},
      {"no processor free", 9 * kMiB, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tree;
    const std::string content = pattern(c.size, 7);
    tree.write("big.dat", content);
    const std::string result = in_child([&] {
      host::Console console;
      HostDos dos(console, {}, {}, processors(c.processor_free));
      const size_t before = threads();
      const DosResult<Handle> h = dos.open(tree.dos("BIG.DAT"), c.mode);
      if (!h.ok()) return std::string("open failed");
      const Reading reading = read_through_dos(dos, h.value());
      const bool closed = dos.close(h.value()).ok();
      std::string told;
      if (reading.bytes != content) told += " bytes differ;";
      if (reading.failure) told += " a read failed;";
      if ((reading.most_threads > before) != c.thread) told += c.thread ? " no thread;" : " a thread;";
      if (!closed) told += " close failed;";
      if (threads() != before) told += " a thread after the close;";
      return told;
    });
    EXPECT_EQ(result, "");
  }
}

TEST(ReadingThread, NoProcessorIsFreeForAThreadOfAProcessBoundToOne) {
  const std::string result = in_child([] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) return std::string("no affinity");
    return std::string(host::a_processor_is_free() ? "free" : "none free");
  });
  EXPECT_EQ(result, "none free");
}

TEST(ReadingThread, ReadsAfterTheFileChangesGiveWhatItHoldsWhenTheyAreMade) {
  // Each change is made while the thread reads, a megabyte after it began;
  // "grown at the end" once it has found the end of the file and ended.
  const size_t change_at = kThreadStart + kMiB;
  const std::string old_bytes = pattern(10 * kMiB, 7);
  const std::string new_bytes = pattern(10 * kMiB, 11);
  const std::string short_bytes = old_bytes.substr(0, 9 * kMiB + 1000);
  static_assert(10 * kMiB < kThreadKeptTo);
  const struct {
    const char* name;
    const std::string* before;
    size_t at;
    std::function<void(const std::string& path)> change;
    // The file's bytes as the reads see them: the old ones up to some point
    // within the thread's reach of `at`, the new ones after.
    std::string after;
    bool exact;  // no old byte is read past the thread's reach
  } cases[] = {
      {"grown", &old_bytes, change_at, [&](const std::string& path) { append_to(path, new_bytes.substr(0, 3000)); },
       old_bytes + new_bytes.substr(0, 3000), true},
      // A block before the last, once the thread has found the end.
      {"grown at the end", &short_bytes, 9 * kMiB - kBlock,
       [&](const std::string& path) {
         const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         while (!testing::read_fault.end_found.load() && std::chrono::steady_clock::now() < deadline) {
           ::usleep(1000);
         }
         EXPECT_TRUE(testing::read_fault.end_found.load()) << "the thread never read to the end";
         append_to(path, new_bytes.substr(0, 3000));
       },
       short_bytes + new_bytes.substr(0, 3000), true},
      {"shrunk far ahead", &old_bytes, change_at,
       [&](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 7 * kMiB + 77), 0); },
       old_bytes.substr(0, 7 * kMiB + 77), true},
      {"cut to nothing", &old_bytes, change_at,
       [&](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 0), 0); }, "", false},
      {"written anew", &old_bytes, change_at,
       [&](const std::string& path) { testing::write_file(path, new_bytes); }, new_bytes, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.before->size(), kLeast);
    ASSERT_GT(c.at, kThreadStart);
    TempDir tree;
    tree.write("big.dat", *c.before);
    // Unfailing reads, watched for the end of the file.
    const ArmedFault watch(tree.host("big.dat"));
    host::Console console;
    HostDos dos(console, {}, {}, processors(true));
    const size_t before = threads();
    const DosResult<Handle> h = dos.open(tree.dos("BIG.DAT"), 0);
    ASSERT_TRUE(h.ok());
    bool thread_at_change = false;
    const Reading reading = read_through_dos(dos, h.value(), c.at, [&] {
      thread_at_change = threads() > before;
      c.change(tree.host("big.dat"));
    });
    EXPECT_TRUE(dos.close(h.value()).ok());
    EXPECT_GT(reading.most_threads, before) << "the thread never read";
    // The thread that found the end has ended.
    if (c.before != &short_bytes) {
      EXPECT_TRUE(thread_at_change) << "the file changed while no thread read it";
    }
    EXPECT_FALSE(reading.failure);
    if (c.exact) {
      EXPECT_TRUE(reading.bytes == c.after) << reading.bytes.size() << " bytes read, not " << c.after.size();
      continue;
    }
    // Where the old bytes end, the new ones begin (none for a file cut to
    // nothing): the bytes read ahead before the change stay as they were.
    size_t old_end = 0;
    while (old_end < reading.bytes.size() && reading.bytes[old_end] == (*c.before)[old_end]) ++old_end;
    EXPECT_GE(old_end, c.at);
    EXPECT_LE(old_end, c.at + kBlock + kAheadAtMost);
    EXPECT_TRUE(reading.bytes.substr(old_end) == c.after.substr(std::min(old_end, c.after.size())));
    EXPECT_EQ(reading.bytes.size(), std::max(old_end, c.after.size()));
  }
}

TEST(ReadingThread, AReadThatFailsFailsAtTheReadThatReachesItsOffset) {
  // A file read ahead on the thread and one too small for it; the offsets
  // in the first block and at a block read in turn, at the first block the
  // thread reads, at a read's start and inside one deep in the file, and
  // near the end.
  const std::string big = pattern(9 * kMiB + 100, 7);
  const std::string small = pattern(100000, 7);
  const struct {
    const std::string* file;
    size_t fails_at;
    bool on_thread;  // the thread reads, and makes the failing read
  } cases[] = {
      {&big, 1000, false},
      {&big, kBlock, false},
      {&big, kThreadStart, true},
      {&big, kThreadStart + kMiB + 1536, true},
      {&big, kThreadStart + kMiB + 700, true},
      {&big, 9 * kMiB + 1, true},
      {&small, 50000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.file->size()) + " bytes, failing at " + std::to_string(c.fails_at));
    TempDir tree;
    tree.write("big.dat", *c.file);
    const ArmedFault fault(tree.host("big.dat"), static_cast<off_t>(c.fails_at));
    host::Console console;
    HostDos dos(console, {}, {}, processors(true));
    const DosResult<Handle> h = dos.open(tree.dos("BIG.DAT"), 0);
    ASSERT_TRUE(h.ok());
    const Reading reading = read_through_dos(dos, h.value());
    // Each read made on its own: whole ones up to the offset, then the
    // bytes before it, then the failure, again at the next read.
    std::vector<uint16_t> counts(c.fails_at / 512, 512);
    if (c.fails_at % 512 != 0) counts.push_back(static_cast<uint16_t>(c.fails_at % 512));
    std::vector<uint8_t> buffer(512);
    const DosResult<uint16_t> again = dos.read(h.value(), buffer);
    EXPECT_TRUE(dos.close(h.value()).ok());
    EXPECT_TRUE(reading.counts == counts) << reading.counts.size() << " reads, not " << counts.size();
    EXPECT_TRUE(reading.bytes == c.file->substr(0, c.fails_at));
    EXPECT_EQ(reading.failure, critical_failure(critical_code::kGeneralFailure, false));
    EXPECT_EQ(again.failure(), critical_failure(critical_code::kGeneralFailure, false));
    EXPECT_EQ(testing::read_fault.preads.load() > 0, c.on_thread) << "the thread read, or did not";
  }
}

TEST(ReadingThread, WhereItPaysOnlyTheThreadIsKeptOnlyWhileTheRunGoesFasterWithIt) {
  // The reads in turn or the thread's made slow, 2 ms a block: the thread
  // comes after the blocks timed in turn and is given up where it is
  // slower, kept to the end where it is faster. A file cut after the thread
  // is given up reads to the cut, in turn from where the thread left off.
  const std::string content = pattern(40 * kMiB + 100, 7);
  static_assert(kThreadKeptTo + 4 * kMiB < 40 * kMiB);
  const struct {
    const char* name;
    unsigned read_pause_us, pread_pause_us;
    bool thread_at_the_end;
    bool cut_after_given_up;
  } cases[] = {
      {"slow thread", 0, 2000, false, false},
      {"slow thread, the file cut after it is given up", 0, 2000, false, true},
      {"slow in turn", 2000, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tree;
    tree.write("big.dat", content);
    const std::string result = in_child([&] {
      const ArmedFault slow(tree.host("big.dat"), std::numeric_limits<off_t>::max(), c.read_pause_us,
                            c.pread_pause_us);
      host::Console console;
      HostDos dos(console, {}, {}, processors(true));
      const size_t before = threads();
      const DosResult<Handle> h = dos.open(tree.dos("BIG.DAT"), 0);
      if (!h.ok()) return std::string("open failed");
      // Where the thread is seen: the first offset and the last.
      size_t first_seen = SIZE_MAX;
      size_t last_seen = 0;
      size_t cut = SIZE_MAX;
      std::string bytes;
      for (std::span<const uint8_t> view; !(view = dos.read_view(h.value(), 512)).empty();) {
        if (threads() > before) {
          first_seen = std::min(first_seen, bytes.size());
          last_seen = bytes.size();
        } else if (c.cut_after_given_up && first_seen != SIZE_MAX && cut == SIZE_MAX) {
          // Past the block read in turn now, and the thread's last reach.
          cut = bytes.size() + 2 * kMiB + 77;
          if (::truncate(tree.host("big.dat").c_str(), static_cast<off_t>(cut)) != 0) return std::string("no cut");
        }
        bytes.append(view.begin(), view.end());
        dos.take_reads(h.value(), 512, view.size() / 512);
      }
      std::vector<uint8_t> rest(512);
      for (DosResult<uint16_t> n = dos.read(h.value(), rest); n.ok() && n.value() > 0; n = dos.read(h.value(), rest)) {
        bytes.append(rest.begin(), rest.begin() + n.value());
      }
      (void)dos.close(h.value());
      std::string told;
      if (c.cut_after_given_up && cut == SIZE_MAX) told += " never cut;";
      if (bytes != content.substr(0, cut)) told += " bytes differ: " + std::to_string(bytes.size()) + " read;";
      // It starts as the block after those timed in turn is shown.
      if (first_seen != BufferedFile::kTimedInTurn * kBlock) told += " the thread first seen at " + std::to_string(first_seen) + ";";
      if ((last_seen + 4 * kBlock >= content.size()) != c.thread_at_the_end) {
        told += " the thread last seen at " + std::to_string(last_seen) + ";";
      }
      return told;
    });
    EXPECT_EQ(result, "");
  }
}

std::atomic<pid_t> g_handled_on{0};

void note_thread(int) { g_handled_on.store(static_cast<pid_t>(::syscall(SYS_gettid))); }

TEST(ReadingThread, TheProcessSignalsNeverRunOnTheThread) {
  TempDir tree;
  tree.write("big.dat", pattern(9 * kMiB, 7));
  const std::string result = in_child([&] {
    struct sigaction note {};
    note.sa_handler = note_thread;
    sigemptyset(&note.sa_mask);
    ::sigaction(SIGUSR1, &note, nullptr);
    host::Console console;
    HostDos dos(console, {}, {}, processors(true));
    const size_t before = threads();
    const DosResult<Handle> h = dos.open(tree.dos("BIG.DAT"), 0);
    if (!h.ok()) return std::string("open failed");
    std::vector<uint8_t> buffer(512);
    std::string told;
    // The thread runs from the block after those timed in turn on.
    for (size_t i = 0; i < kThreadStart / 512; ++i) (void)dos.read(h.value(), buffer);
    for (int round = 0; round < 5; ++round) {
      for (size_t i = 0; i < 2 * kBlock / 512; ++i) (void)dos.read(h.value(), buffer);
      if (threads() != before + 1) return std::string("no thread");
      // With the signal blocked here, a thread that took signals would run
      // the handler at once; it must wait for this one instead.
      sigset_t usr1;
      sigemptyset(&usr1);
      sigaddset(&usr1, SIGUSR1);
      ::pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
      g_handled_on.store(0);
      ::kill(::getpid(), SIGUSR1);
      ::usleep(20000);
      if (g_handled_on.load() != 0) told += " handled on another thread;";
      ::pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
      if (g_handled_on.load() != static_cast<pid_t>(::syscall(SYS_gettid))) told += " not handled here;";
    }
    (void)dos.close(h.value());
    return told;
  });
  EXPECT_EQ(result, "");
}

}  // namespace
}  // namespace verider
