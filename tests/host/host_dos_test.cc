// The Linux DOS services on real files below /tmp: searches, opens, creates,
// reads and writes, devices by name, standard output and the terminal.

#include "platform/host/dos/host_dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "process_support.h"
#include "pseudo_terminal.h"
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_names.h"
#include "platform/host/console/console.h"
#include "platform/host/console/cp437.h"
#include "platform/host/console/host_bios.h"
#include "platform/host/console/stdout_buffer.h"
#include "platform/host/console/terminal_modes.h"
#include "platform/host/dos/host_errors.h"
#include "platform/host/sys/ports.h"
#include "platform/host/sys/signals.h"
#include "platform/host/sys/system_calls.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using host::HostCall;

std::span<const uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}


/// Runs `body` in a forked child and returns the text it produced; the
/// child's own standard handles can then be changed freely.
std::string in_child(const std::function<std::string()>& body) {
  int result[2];
  if (::pipe(result) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(result[0]);
    ::alarm(20);  // a hang fails the test instead of stopping the run
    const std::string text = body();
    size_t written = 0;
    (void)host::write_fully(result[1], bytes(text), written);
    ::_exit(0);
  }
  ::close(result[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(result[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "child died by signal " + std::to_string(WTERMSIG(status));
  return text;
}

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

/// Everything waiting in a pipe, without blocking.
std::string drain(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

TEST(HostErrors, ErrnoBecomesTheDosFailure) {
  const struct {
    int error;
    HostCall call;
    bool character_device;
    std::optional<DosFailure> expected;
  } cases[] = {
      {ENOENT, HostCall::open, false, dos_failure(dos_error::kFileNotFound)},
      {ENOENT, HostCall::list_directory, false, dos_failure(dos_error::kPathNotFound)},
      {ENOTDIR, HostCall::open, false, dos_failure(dos_error::kPathNotFound)},
      {EACCES, HostCall::open, false, dos_failure(dos_error::kAccessDenied)},
      {EPERM, HostCall::open, false, dos_failure(dos_error::kAccessDenied)},
      {EISDIR, HostCall::open, false, dos_failure(dos_error::kAccessDenied)},
      {EROFS, HostCall::open, false, dos_failure(dos_error::kAccessDenied)},
      {EMFILE, HostCall::open, false, dos_failure(dos_error::kTooManyOpenFiles)},
      {ENFILE, HostCall::open, false, dos_failure(dos_error::kTooManyOpenFiles)},
      {ENOSPC, HostCall::write, false, std::nullopt},
      {EFBIG, HostCall::write, false, std::nullopt},
      {EDQUOT, HostCall::write, false, std::nullopt},
      {EROFS, HostCall::write, false, critical_failure(critical_code::kWriteProtected, false)},
      {EIO, HostCall::write, false, critical_failure(critical_code::kGeneralFailure, false)},
      {EIO, HostCall::read, true, critical_failure(critical_code::kGeneralFailure, true)},
      {ENOMEDIUM, HostCall::read, false, critical_failure(critical_code::kNotReady, false)},
      {ENXIO, HostCall::write, true, critical_failure(critical_code::kNotReady, true)},
      {ETIMEDOUT, HostCall::write, true, critical_failure(critical_code::kNotReady, true)},
      {EBADF, HostCall::write, false, dos_failure(dos_error::kInvalidHandle)},
      {EPIPE, HostCall::write, false, dos_failure(dos_error::kAccessDenied)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    EXPECT_EQ(host::dos_failure_for(host::SysError{c.error}, c.call, c.character_device), c.expected);
  }
}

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
    EXPECT_EQ(dos.command_tail(), c.tail);
  }
  host::Console console;
  HostDos dos(console, {}, {"B=2", "A=1", "NO87=x"});
  EXPECT_EQ(dos.environment(), (std::vector<std::string>{"B=2", "A=1", "NO87=x"}));
  EXPECT_EQ(dos.version().major, 5);
  EXPECT_EQ(dos.version().minor, 0);
  EXPECT_EQ(dos.current_drive(), 2);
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
  EXPECT_EQ(dos.interrupt_vector(0x00), handler);
  EXPECT_EQ(dos.interrupt_vector(0x24), handler);
  EXPECT_NE(HostBios(console).equipment_list() & equipment::kCoprocessor, 0);
}

// A directory with one entry of each kind that DOS tells apart.
class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.write("report.txt", "report");
    tree.write("readonly.txt", "keep");
    ::chmod(tree.host("readonly.txt").c_str(), 0444);
    tree.write("monthly-report-2026.txt", "monthly");
    tree.write(".hidden.txt", "");
    fs::create_directory(tree.host("sub"));
    tree.write("sub/inner.txt", "");
    ::mkfifo(tree.host("pipe").c_str(), 0666);
    fs::create_symlink("report.txt", tree.host("link.txt"));
    fs::create_symlink("nowhere", tree.host("dead.txt"));
    fs::create_symlink("sub", tree.host("dirlink"));
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, tree.host("sock").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  void TearDown() override { ::close(socket_); }

  testing::TempDir tree;
  host::Console console;
  HostDos dos{console, {}, {}};
  int socket_ = -1;
};

TEST_F(HostFiles, FindFirstListsNormalFilesByPattern) {
  const struct {
    std::string path;
    uint8_t attributes;
    std::string name;  // empty: no match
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

TEST_F(HostFiles, OpenRules) {
  const struct {
    std::string path;
    uint8_t mode;
    uint16_t code;  // 0: opens
  } cases[] = {
      {"report.txt", 0x00, 0},
      {"REPORT.TXT", 0x01, 0},
      {"report.txt", 0x02, 0},
      {"report.txt", 0x40, 0},  // sharing bits are accepted
      {"report.txt", 0x12, 0},
      {"report.txt", 0x03, dos_error::kInvalidFunction},
      {"report.txt", 0x07, dos_error::kInvalidFunction},
      {"readonly.txt", 0x00, 0},
      {"readonly.txt", 0x01, dos_error::kAccessDenied},  // also as root
      {"readonly.txt", 0x42, dos_error::kAccessDenied},
      {"link.txt", 0x01, 0},
      {"pipe", 0x02, 0},
      {"sub", 0x00, dos_error::kAccessDenied},
      {"dirlink", 0x00, dos_error::kAccessDenied},
      {"sock", 0x00, dos_error::kAccessDenied},
      {"dead.txt", 0x00, dos_error::kFileNotFound},
      {"nosuch.txt", 0x00, dos_error::kFileNotFound},
      {"nosuch\\x", 0x00, dos_error::kPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " mode " + std::to_string(c.mode));
    const DosResult<Handle> handle = dos.open(tree.dos(c.path), c.mode);
    if (c.code == 0) {
      ASSERT_TRUE(handle.ok());
      const DosResult<uint16_t> info = dos.device_info(handle.value());
      ASSERT_TRUE(info.ok());
      EXPECT_EQ(info.value() & device_bits::kCharacterDevice, 0);
      EXPECT_TRUE(dos.close(handle.value()).ok());
    } else {
      ASSERT_FALSE(handle.ok());
      EXPECT_EQ(handle.failure(), dos_failure(c.code));
      EXPECT_EQ(dos.extended_error(), c.code);
    }
  }
  EXPECT_EQ(tree.read("readonly.txt"), "keep");
}

TEST_F(HostFiles, HandlesAreTheLowestFreeFromFiveUpToTheLimit) {
  // DOS's limit must be the one met, not the process's.
  rlimit files {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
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
    ASSERT_LT(open.size(), 300u);
    EXPECT_EQ(handle.value(), HostDos::kFirstFileHandle + open.size());
    open.push_back(handle.value());
  }
  // With 0 to 4 taken, 250 handles are left of DOS's 255.
  EXPECT_EQ(open.size(), 250u);
  ASSERT_TRUE(dos.close(7).ok());
  const DosResult<Handle> reused = dos.open(path, 0);
  ASSERT_TRUE(reused.ok());
  EXPECT_EQ(reused.value(), 7);
  for (const Handle h : open) EXPECT_TRUE(dos.close(h).ok());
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

TEST_F(HostFiles, CreateReusesAMatchingEntryOrMakesTheDosSpelling) {
  tree.write("Report.doc", "old");
  const struct {
    std::string path;
    uint16_t code;              // 0: creates
    std::string emptied;        // the host file that is now empty
    std::vector<std::string> absent;
  } cases[] = {
      {"REPORT.DOC", 0, "Report.doc", {"REPORT.DOC"}},
      {"MONTHL~1.TXT", 0, "monthly-report-2026.txt", {"MONTHL~1.TXT"}},
      {"LINK.TXT", 0, "report.txt", {"LINK.TXT"}},
      {"NEW.TXT", 0, "NEW.TXT", {"new.txt"}},
      {"F.", 0, "F", {"F."}},
      {"NAME  .T  ", 0, "NAME.T", {}},
      {"SUB\\NEW.TXT", 0, "sub/NEW.TXT", {}},
      {"readonly.txt", dos_error::kAccessDenied, "", {}},
      {"SUB", dos_error::kAccessDenied, "", {}},
      {"NOSUCH\\X.TXT", dos_error::kPathNotFound, "", {"NOSUCH"}},
      {"*.TXT", dos_error::kPathNotFound, "", {"*.TXT"}},
      {"A?.TXT", dos_error::kPathNotFound, "", {"A?.TXT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const DosResult<Handle> handle = dos.create(tree.dos(c.path), 0);
    if (c.code == 0) {
      ASSERT_TRUE(handle.ok());
      EXPECT_TRUE(tree.exists(c.emptied));
      EXPECT_EQ(tree.read(c.emptied), "");
      // A created file is open for reading and writing.
      const DosResult<uint16_t> written = dos.write(handle.value(), bytes("new"));
      ASSERT_TRUE(written.ok());
      EXPECT_EQ(written.value(), 3);
      EXPECT_TRUE(dos.close(handle.value()).ok());
      EXPECT_EQ(tree.read(c.emptied), "new");
    } else {
      ASSERT_FALSE(handle.ok());
      EXPECT_EQ(handle.failure(), dos_failure(c.code));
    }
    for (const auto& name : c.absent) EXPECT_FALSE(tree.exists(name)) << name;
  }
  EXPECT_EQ(tree.read("readonly.txt"), "keep");
}

TEST(HostDosNames, SearchOpenAndSameFileTestTakeTheEntryHoldingTheName) {
  // R.TXT holds the DOS name whatever its kind, and the file r.txt beside it
  // is R~1.TXT: no call may find the file under R.TXT and then take, wait on
  // or read the other entry.
  const struct {
    const char* name;
    std::function<void(const testing::TempDir&)> make;
  } cases[] = {
      {"directory", [](const testing::TempDir& t) { fs::create_directory(t.host("R.TXT")); }},
      {"FIFO", [](const testing::TempDir& t) { ::mkfifo(t.host("R.TXT").c_str(), 0666); }},
      {"link to /dev/zero", [](const testing::TempDir& t) { fs::create_symlink("/dev/zero", t.host("R.TXT")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tree;
    tree.write("r.txt", "file");
    c.make(tree);
    struct stat holder {};
    ASSERT_EQ(::stat(tree.host("R.TXT").c_str(), &holder), 0);
    const std::string seen = in_child([&] {
      host::Console console;
      HostDos dos{console, {}, {}};
      std::string out;
      const auto add = [&out](std::string_view word) {
        if (!out.empty()) out += ' ';
        out += word;
      };
      FindRecord record;
      add(dos.find_first(tree.dos("R.TXT"), 0, record).ok() ? record.name() : "none");
      const DosResult<Handle> report = dos.open(tree.dos("R.TXT"), 0x40);
      add(report.ok() ? "opened" : std::to_string(report.failure().code));
      add(dos.identity(tree.dos("R.TXT")) == identity_of(holder) ? "same" : "other");
      add(dos.find_first(tree.dos("R~1.TXT"), 0, record).ok() ? record.name() : "none");
      const DosResult<Handle> alias = dos.open(tree.dos("R~1.TXT"), 0x40);
      if (!alias.ok()) {
        add("alias refused");
        return out;
      }
      std::array<uint8_t, 8> into{};
      const DosResult<uint16_t> got = dos.read(alias.value(), into);
      add(std::string_view(reinterpret_cast<const char*>(into.data()), got.ok() ? got.value() : 0));
      return out;
    });
    EXPECT_EQ(seen, "none 5 same R~1.TXT file");
  }
}

TEST(HostDosCreate, RunsMakingTheSameNewNameAtOnceAllSucceedAndTheLastOneWins) {
  // Every round starts the runners together on a name that is not there yet:
  // all but the first to create it find it taken after their lookup. Each
  // then writes its own summary as a run does (open, or create and open
  // again; cut; blocks of 512), and the file must end as one of them.
  constexpr int kRounds = 100;
  constexpr int kRunners = 8;
  testing::TempDir tree;
  std::atomic<int> failures{0};
  std::set<std::string> summaries;
  for (int i = 0; i < kRunners; ++i) summaries.insert(std::string(512 * (i + 2), static_cast<char>('a' + i)));
  for (int round = 0; round < kRounds; ++round) {
    const std::string path = tree.dos(std::to_string(round) + ".TXT");
    std::barrier start(kRunners);
    std::vector<std::thread> runners;
    for (int i = 0; i < kRunners; ++i) {
      runners.emplace_back([&, i] {
        host::Console console;
        HostDos dos{console, {}, {}};
        start.arrive_and_wait();
        DosResult<Handle> handle = dos.open(path, 1);
        if (!handle.ok()) {
          const DosResult<Handle> created = dos.create(path, 0);
          if (!created.ok()) {
            ++failures;
            return;
          }
          (void)dos.close(created.value());
          handle = dos.open(path, 1);
        }
        if (!handle.ok() || !dos.write(handle.value(), {}).ok()) {
          ++failures;
          return;
        }
        const std::vector<uint8_t> block(512, static_cast<uint8_t>('a' + i));
        for (int b = 0; b < i + 2; ++b) {
          if (!dos.write(handle.value(), block).ok()) ++failures;
          std::this_thread::yield();
        }
        (void)dos.close(handle.value());
      });
    }
    for (auto& runner : runners) runner.join();
    EXPECT_EQ(summaries.count(tree.read(std::to_string(round) + ".TXT")), 1u) << "round " << round;
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(tree.path()), fs::directory_iterator()), kRounds);
}

TEST(HostDosCreate, NeverCutsAFileTheRunHasOpenWhateverTheDirectoryHoldsMeanwhile) {
  // The run has looked at the directory (SUMMARY.KPX was not there) and then
  // a link to the report appears under that name: the create must refuse as
  // DOS with file sharing does, and the open reaches the report's identity.
  const struct {
    const char* name;
    std::function<void(const testing::TempDir&)> link;
  } cases[] = {
      {"hard link", [](const testing::TempDir& t) { fs::create_hard_link(t.host("r.txt"), t.host("SUMMARY.KPX")); }},
      {"symbolic link", [](const testing::TempDir& t) { fs::create_symlink("r.txt", t.host("SUMMARY.KPX")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tree;
    tree.write("r.txt", "the report");
    host::Console console;
    HostDos dos{console, {}, {}};
    const DosResult<Handle> report = dos.open(tree.dos("R.TXT"), 0x40);
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(dos.open(tree.dos("SUMMARY.KPX"), 1).failure(), dos_failure(dos_error::kFileNotFound));
    c.link(tree);
    EXPECT_EQ(dos.create(tree.dos("SUMMARY.KPX"), 0).failure(),
              critical_failure(critical_code::kSharingViolation, false));
    EXPECT_EQ(dos.extended_error(), dos_error::kSharingViolation);
    EXPECT_EQ(tree.read("r.txt"), "the report");
    const DosResult<Handle> summary = dos.open(tree.dos("SUMMARY.KPX"), 1);
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(dos.handle_identity(summary.value()), dos.handle_identity(report.value()));
    EXPECT_TRUE(dos.close(summary.value()).ok());
    EXPECT_EQ(tree.read("r.txt"), "the report");
  }
  // Devices have no identity; a file's is that of the file it reached.
  testing::TempDir tree;
  tree.write("r.txt", "x");
  host::Console console;
  HostDos dos{console, {}, {}};
  const DosResult<Handle> nul = dos.open("NUL", 1);
  const DosResult<Handle> file = dos.open(tree.dos("R.TXT"), 0x40);
  ASSERT_TRUE(nul.ok() && file.ok());
  struct stat st {};
  ASSERT_EQ(::stat(tree.host("r.txt").c_str(), &st), 0);
  EXPECT_EQ(dos.handle_identity(file.value()), identity_of(st));
  EXPECT_EQ(dos.handle_identity(nul.value()), std::nullopt);
  EXPECT_EQ(dos.handle_identity(200), std::nullopt);
}

TEST(HostDosTurns, ARunWhoseTurnDoesNotComeWritesNoByte) {
  // The holder has cut the file and writes it; a second run asking for its
  // turn gives up after its wait, as a sharing violation, at the cut of its
  // first write-out and at a create alike, and leaves the file to the holder.
  testing::TempDir tree;
  tree.write("S.TXT", "older summary");
  host::Console holder_console;
  HostDos holder{holder_console, {}, {}};
  const DosResult<Handle> held = holder.open(tree.dos("S.TXT"), 1);
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(holder.write(held.value(), {}).ok());
  ASSERT_TRUE(holder.write(held.value(), bytes("first half, ")).ok());

  host::Console waiter_console;
  HostDos waiter{waiter_console, {}, {}, HostDosSettings{.turn_wait = std::chrono::milliseconds(50)}};
  const DosResult<Handle> waiting = waiter.open(tree.dos("S.TXT"), 1);
  ASSERT_TRUE(waiting.ok());
  EXPECT_EQ(waiter.write(waiting.value(), {}).failure(), critical_failure(critical_code::kSharingViolation, false));
  EXPECT_EQ(waiter.extended_error(), dos_error::kSharingViolation);
  EXPECT_TRUE(waiter.close(waiting.value()).ok());
  EXPECT_EQ(waiter.create(tree.dos("S.TXT"), 0).failure(), critical_failure(critical_code::kSharingViolation, false));

  ASSERT_TRUE(holder.write(held.value(), bytes("second half")).ok());
  EXPECT_TRUE(holder.close(held.value()).ok());
  EXPECT_EQ(tree.read("S.TXT"), "first half, second half");

  // Once the holder has closed the file, the next run has its turn.
  const DosResult<Handle> next = waiter.open(tree.dos("S.TXT"), 1);
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(waiter.write(next.value(), {}).ok());
  EXPECT_EQ(tree.read("S.TXT"), "");
  EXPECT_TRUE(waiter.close(next.value()).ok());
}

TEST_F(HostFiles, ReadsMatchTheFileAcrossReadAheadAndWrites) {
  std::string content(200000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  tree.write("big.dat", content);
  auto read_bytes = [this](Handle h, size_t count) {
    std::vector<uint8_t> buffer(count);
    const DosResult<uint16_t> n = dos.read(h, buffer);
    EXPECT_TRUE(n.ok());
    return std::string(buffer.begin(), buffer.begin() + (n.ok() ? n.value() : 0));
  };
  {
    const DosResult<Handle> h = dos.open(tree.dos("BIG.DAT"), 0);
    ASSERT_TRUE(h.ok());
    std::string all;
    for (size_t count : {512u, 512u, 70000u, 512u}) all += read_bytes(h.value(), count);
    std::string piece;
    while (!(piece = read_bytes(h.value(), 512)).empty()) all += piece;
    EXPECT_EQ(all, content);
    EXPECT_EQ(read_bytes(h.value(), 512), "");
    EXPECT_EQ(dos.write(h.value(), bytes("x")).failure(), dos_failure(dos_error::kAccessDenied));
    EXPECT_TRUE(dos.close(h.value()).ok());
  }
  {
    // A write lands where DOS has read to, not where the read-ahead got.
    const DosResult<Handle> h = dos.open(tree.dos("BIG.DAT"), 2);
    ASSERT_TRUE(h.ok());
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
    EXPECT_EQ(dos.read(h.value(), buffer).failure(), dos_failure(dos_error::kAccessDenied));
    EXPECT_TRUE(dos.close(h.value()).ok());
  }
}

TEST_F(HostFiles, EmptyWriteCutsARegularFileAtItsPosition) {
  tree.write("digits.txt", "0123456789");
  const DosResult<Handle> h = dos.open(tree.dos("DIGITS.TXT"), 2);
  ASSERT_TRUE(h.ok());
  uint8_t buffer[4];
  ASSERT_EQ(dos.read(h.value(), buffer).value(), 4);
  const DosResult<uint16_t> cut = dos.write(h.value(), {});
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut.value(), 0);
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
    const rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
    host::Console console;
    HostDos dos(console, {}, {});
    const DosResult<Handle> h = dos.create(tree.dos("BIG.TXT"), 0);
    if (!h.ok()) return std::string("create failed");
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
  EXPECT_TRUE(dos.write(h, {}).ok());
  std::string block(512, '\0');
  for (size_t i = 0; i < blocks; ++i) {
    for (size_t j = 0; j < block.size(); ++j) block[j] = static_cast<char>('a' + (i * 512 + j) % 26);
    const DosResult<uint16_t> n = dos.write(h, bytes(block));
    if (!n.ok()) break;
    counts.push_back(n.value());
    if (n.value() < 512) break;
  }
  return counts;
}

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
      const std::vector<uint16_t> counts = write_blocks(dos, h.value(), limit / 512 + 10);
      const DosResult<uint16_t> after = dos.write(h.value(), bytes("more"));
      const bool closed = dos.close(h.value()).ok();
      return std::to_string(counts.size()) + " " + std::to_string(counts.back()) + " " +
             std::to_string(after.ok() ? after.value() : 9999) + (closed ? " closed" : " close failed");
    });
    EXPECT_EQ(result, std::to_string(limit / 512 + 1) + " " + std::to_string(limit % 512) + " 0 closed");
    EXPECT_EQ(tree.read("BIG.TXT"), expected_blocks(limit));
  }
}

TEST(HostDosWrite, ASignalThatEndsTheRunLeavesEveryWrittenByteInTheFile) {
  testing::TempDir tree;
  const size_t blocks = 700;  // past the first 128 KB: the last writes wait
  const std::string result = in_child([&] {
    host::install_signal_dispositions();
    host::Console console;
    HostDos dos(console, {}, {});
    const DosResult<Handle> h = dos.create(tree.dos("BIG.TXT"), 0);
    if (!h.ok()) return std::string("create failed");
    if (write_blocks(dos, h.value(), blocks).size() != blocks) return std::string("write failed");
    ::raise(SIGTERM);
    return std::string("still running");
  });
  EXPECT_EQ(result, "child died by signal " + std::to_string(SIGTERM));
  EXPECT_EQ(tree.read("BIG.TXT"), expected_blocks(blocks * 512));
  struct stat st {};
  ASSERT_EQ(::stat(tree.host("BIG.TXT").c_str(), &st), 0);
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
  const std::string overwrite(400 * 1024, 'W');
  for (size_t at = 0; at < overwrite.size(); at += 512) {
    ASSERT_EQ(dos.write(h.value(), bytes(std::string_view(overwrite).substr(at, 512))).value(), 512);
  }
  std::vector<uint8_t> next(512);
  ASSERT_EQ(dos.read(h.value(), next).value(), 512);
  EXPECT_EQ(std::string(next.begin(), next.end()), expected_blocks(size).substr(overwrite.size(), 512));
  ASSERT_EQ(dos.write(h.value(), bytes(overwrite.substr(0, 1000))).value(), 1000);
  ASSERT_TRUE(dos.write(h.value(), {}).ok());
  EXPECT_TRUE(dos.close(h.value()).ok());
  EXPECT_EQ(tree.read("BIG.TXT"),
            overwrite + expected_blocks(size).substr(overwrite.size(), 512) + overwrite.substr(0, 1000));
}

TEST(HostDosDevices, DeviceNamesOpenInEveryDirectoryWithAnyExtension) {
  testing::TempDir tree;
  host::Console console;
  HostDos dos(console, {}, {});
  const struct {
    std::string path;
    uint16_t info;  // 0: no device, so no such file
    uint16_t error = dos_error::kFileNotFound;
  } cases[] = {
      {"NUL", 0x8084},
      {"nul.txt", 0x8084},
      {tree.dos("NUL.DAT"), 0x8084},
      {tree.dos("NOSUCH\\NUL.DAT"), 0, dos_error::kPathNotFound},
      {"C:\\Con", 0x8083},
      {"PRN", 0x8080},
      {"lpt1", 0x8080},
      {"LPT3.X", 0x8080},
      {"AUX", 0x8080},
      {"COM4", 0x8080},
      {tree.dos("NULL"), 0},
      {tree.dos("LPT4"), 0},
      {tree.dos("COM5"), 0},
      {tree.dos("CONFIG.SYS"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const DosResult<Handle> h = dos.open(c.path, 1);
    if (c.info == 0) {
      ASSERT_FALSE(h.ok());
      EXPECT_EQ(h.failure(), dos_failure(c.error));
      continue;
    }
    ASSERT_TRUE(h.ok());
    EXPECT_FALSE(dos.identity(c.path).has_value());
    EXPECT_EQ(dos.device_info(h.value()).value(), c.info);
    ASSERT_TRUE(dos.set_device_info(h.value(), (c.info | device_bits::kRawMode) & 0xFF).ok());
    EXPECT_EQ(dos.device_info(h.value()).value(), c.info | device_bits::kRawMode);
    EXPECT_TRUE(dos.close(h.value()).ok());
  }

  const DosResult<Handle> nul = dos.create(tree.dos("NUL.TXT"), 0);
  ASSERT_TRUE(nul.ok());
  EXPECT_FALSE(tree.exists("NUL.TXT"));
  EXPECT_EQ(dos.write(nul.value(), bytes("swallowed")).value(), 9);
  uint8_t buffer[8];
  EXPECT_EQ(dos.read(nul.value(), buffer).value(), 0);
  EXPECT_TRUE(dos.close(nul.value()).ok());
}

TEST(HostDosDevices, APrinterThatIsNotThereIsNotReady) {
  const int probe = ::open("/dev/lp2", O_WRONLY | O_NONBLOCK);
  if (probe >= 0) {
    ::close(probe);
    GTEST_SKIP() << "this machine has a third printer port";
  }
  host::Console console;
  HostDos dos(console, {}, {});
  const DosResult<Handle> h = dos.open("LPT3", 1);
  ASSERT_TRUE(h.ok());
  const DosResult<uint16_t> written = dos.write(h.value(), bytes("x"));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.failure(), critical_failure(critical_code::kNotReady, true));
  EXPECT_EQ(dos.extended_error(), 0x15);
  EXPECT_TRUE(dos.close(h.value()).ok());
}

TEST(HostDosDevices, ConsoleWithoutTerminalWritesInOrderWithStandardOutput) {
  const std::string result = in_child([] {
    ::setsid();  // no controlling terminal any more
    int out[2];
    if (::pipe(out) != 0) return std::string("no pipe");
    ::dup2(out[1], STDOUT_FILENO);
    std::string seen;
    {
      host::Console console;
      HostDos dos(console, {}, {});
      (void)dos.write(kStdout, bytes("a"));
      const DosResult<Handle> con = dos.open("CON", 1);
      if (!con.ok()) return std::string("no CON");
      seen = std::to_string(dos.device_info(con.value()).value()) + " ";
      (void)dos.write(con.value(), bytes("b"));
      dos.console_output('c');
      (void)dos.write(kStdout, bytes("\xC0"));
      dos.terminate(0);
    }
    return seen + drain(out[0]);
  });
  EXPECT_EQ(result, std::to_string(0x8083) + " abc\xC0");
}

TEST(HostDos, ConsoleOutputGoesToStandardErrorOnlyWhenSentThere) {
  // Standard output appended to a file of the run: asking which file a name
  // or a handle reaches changes nothing; the explicit call sends what waits
  // and all that follows to standard error.
  testing::TempDir tree;
  tree.write("r.txt", "report ");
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
    dos.send_console_output_to_standard_error();
    dos.console_output('d');
    dos.terminate(0);
    return std::string(same ? "same " : "other ") + drain(errors[0]);
  });
  EXPECT_EQ(result, "same bcd");
  EXPECT_EQ(tree.read("r.txt"), "report a");
}

using testing::Pty;

bool have_pseudo_terminals() { return Pty().terminal >= 0; }

TEST(HostDosTerminal, StandardHandlesAndVideoModeFollowTheTerminal) {
  if (!have_pseudo_terminals()) GTEST_SKIP() << "no pseudo terminals here";
  struct Size {
    unsigned short columns, rows;
    int expected_columns, expected_rows;
  };
  const Size sizes[] = {{100, 45, 80, 43}, {80, 25, 80, 25}, {79, 60, 40, 50}, {132, 60, 80, 50},
                        {120, 49, 80, 43}, {120, 42, 80, 25}, {40, 10, 40, 25}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    const std::string result = in_child([&size] {
      ::setsid();
      const Pty pty;
      if (pty.terminal < 0) return std::string("no pty");
      const winsize window{size.rows, size.columns, 0, 0};
      ::ioctl(pty.terminal, TIOCSWINSZ, &window);
      ::dup2(pty.terminal, STDOUT_FILENO);
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, STDIN_FILENO);
      host::Console console;
      HostDos dos(console, {}, {});
      HostBios bios(console);
      return std::to_string(bios.video_mode().columns) + "x" + std::to_string(*bios.last_row() + 1) + " " +
             std::to_string(dos.device_info(kStdout).value()) + " " + std::to_string(dos.device_info(kStdin).value());
    });
    EXPECT_EQ(result, std::to_string(size.expected_columns) + "x" + std::to_string(size.expected_rows) + " " +
                          std::to_string(0x80D3) + " " + std::to_string(0x0002));
  }
  const std::string no_terminal = in_child([] {
    ::setsid();
    int out[2];
    if (::pipe(out) != 0) return std::string("no pipe");
    ::dup2(out[1], STDOUT_FILENO);
    host::Console console;
    HostDos dos(console, {}, {});
    HostBios bios(console);
    const std::string text = std::to_string(bios.video_mode().columns) + "x" + std::to_string(*bios.last_row() + 1) + " " +
                             std::to_string(dos.device_info(kStdout).value() & device_bits::kCharacterDevice) +
                             " key " + std::to_string(dos.flush_and_wait_key());
    dos.flush_keyboard();
    return text;
  });
  EXPECT_EQ(no_terminal, "80x25 0 key 0");
}

TEST(HostDosDevices, ATerminalReachedThroughAHostNameIsTheConsole) {
  if (!have_pseudo_terminals()) GTEST_SKIP() << "no pseudo terminals here";
  const Pty pty;
  testing::TempDir tree;
  fs::create_symlink(::ptsname(pty.master), tree.host("TTY"));
  host::Console console;
  HostDos dos(console, {}, {});
  const DosResult<Handle> opened = dos.open(tree.dos("TTY"), 1);
  const DosResult<Handle> created = dos.create(tree.dos("TTY"), 0);
  for (const DosResult<Handle>* handle : {&opened, &created}) {
    ASSERT_TRUE(handle->ok());
    EXPECT_EQ(dos.device_info(handle->value()).value(), 0x8083);
    EXPECT_EQ(dos.handle_identity(handle->value()), std::nullopt);
    EXPECT_EQ(dos.write(handle->value(), bytes("\x1B[c\x9B")).value(), 4);
    EXPECT_EQ(drain(pty.master), "←[c¢");
    EXPECT_TRUE(dos.close(handle->value()).ok());
  }
}

TEST(HostDosDevices, PrinterPortsRemoteHandlesAndSerialSettings) {
  host::Console console;
  HostDos dos(console, {}, {});
  HostBios bios(console);
  // A printer has a port exactly when its device opens for writing.
  EXPECT_EQ(bios.printer_port(1) != 0, testing::device_opens_for_writing("/dev/lp0"));
  EXPECT_EQ(bios.printer_port(4), 0);
  const DosResult<Handle> nul = dos.open("NUL", 1);
  ASSERT_TRUE(nul.ok());
  EXPECT_FALSE(dos.handle_is_remote(nul.value()).value());
  EXPECT_EQ(dos.handle_is_remote(200).failure(), dos_failure(dos_error::kInvalidHandle));
  EXPECT_EQ(dos.set_serial_settings(nul.value(), {}).failure(), dos_failure(dos_error::kInvalidFunction));
  if (!testing::device_opens_for_writing("/dev/ttyS3")) {
    const DosResult<Handle> port = dos.open("COM4", 1);
    ASSERT_TRUE(port.ok());
    EXPECT_EQ(dos.set_serial_settings(port.value(), {}).failure(), dos_failure(dos_error::kFileNotFound));
    EXPECT_TRUE(dos.close(port.value()).ok());
  }
  EXPECT_TRUE(dos.close(nul.value()).ok());
}

TEST(HostDosMemory, BlocksComeFromTheDosMemoryAndItsRefusalsAreRecorded) {
  host::Console console;
  HostDos dos(console, {}, {});
  const DosResult<uint16_t> first = dos.allocate_memory(16);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(dos.memory_block(first.value()).size(), 256u);
  EXPECT_TRUE(dos.free_memory(first.value()).ok());
  EXPECT_TRUE(dos.memory_block(first.value()).empty());
  EXPECT_EQ(dos.free_memory(first.value()).failure(), dos_failure(dos_error::kInvalidBlock));
  EXPECT_EQ(dos.extended_error(), dos_error::kInvalidBlock);
  EXPECT_EQ(dos.allocate_memory(0xFFFF).failure(), dos_failure(dos_error::kNotEnoughMemory));
  EXPECT_EQ(dos.extended_error(), dos_error::kNotEnoughMemory);
}

TEST(HostSerialLine, RawModeWithTheSettingsAndNoHandshake) {
  if (!have_pseudo_terminals()) GTEST_SKIP() << "no pseudo terminals here";
  const Pty pty;
  const int line = pty.terminal;
  ASSERT_GE(line, 0);
  ASSERT_TRUE(host::configure_serial_line(line, SerialSettings{1200, 'O', 7, 2}).ok());
  termios mode{};
  ASSERT_EQ(::tcgetattr(line, &mode), 0);
  EXPECT_EQ(::cfgetospeed(&mode), B1200);
  // A pseudo terminal keeps 8 data bits without parity whatever it is told;
  // odd parity and the stop bits show that the settings reached it.
  EXPECT_EQ(mode.c_cflag & (PARODD | CSTOPB | CLOCAL), static_cast<tcflag_t>(PARODD | CSTOPB | CLOCAL));
  EXPECT_EQ(mode.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(mode.c_oflag & OPOST, 0u);
  EXPECT_EQ(mode.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  ASSERT_TRUE(host::configure_serial_line(line, SerialSettings{}).ok());
  ASSERT_EQ(::tcgetattr(line, &mode), 0);
  EXPECT_EQ(::cfgetospeed(&mode), B9600);
  EXPECT_EQ(mode.c_cflag & (PARODD | CSTOPB), 0u);
  EXPECT_EQ(host::configure_serial_line(line, SerialSettings{9601, 'N', 8, 1}).error().code, EINVAL);
  EXPECT_EQ(host::configure_serial_line(pty.master + 1000, SerialSettings{}).error().code, EBADF);
}

TEST(HostSerialLine, APortGetsItsOwnSettingsBackAtItsCloseAndAtTheEnd) {
  if (!have_pseudo_terminals()) GTEST_SKIP() << "no pseudo terminals here";
  const Pty pty;
  ASSERT_GE(pty.terminal, 0);
  const std::string line = ::ptsname(pty.master);
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.terminal, &before), 0);
  ::cfsetospeed(&before, B2400);
  ::cfsetispeed(&before, B2400);
  ASSERT_EQ(::tcsetattr(pty.terminal, TCSANOW, &before), 0);
  ASSERT_EQ(::tcgetattr(pty.terminal, &before), 0);
  const auto settings_now = [&pty] {
    termios now{};
    EXPECT_EQ(::tcgetattr(pty.terminal, &now), 0);
    return now;
  };
  const auto same = [](const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && ::cfgetospeed(&a) == ::cfgetospeed(&b);
  };
  const HostDosSettings on_the_pty{.port_device = [line](const DosDevice&) { return line; }};
  const SerialSettings run_settings{19200, 'E', 7, 1};
  {
    host::Console console;
    HostDos dos{console, {}, {}, on_the_pty};
    const DosResult<Handle> port = dos.open("COM1", 1);
    ASSERT_TRUE(port.ok());
    ASSERT_TRUE(dos.set_serial_settings(port.value(), run_settings).ok());
    const termios during = settings_now();
    EXPECT_EQ(::cfgetospeed(&during), B19200);
    ASSERT_TRUE(dos.set_serial_settings(port.value(), SerialSettings{}).ok());
    ASSERT_TRUE(dos.write(port.value(), bytes("summary\r\n")).ok());
    EXPECT_TRUE(dos.close(port.value()).ok());
    EXPECT_TRUE(same(settings_now(), before));
    // A port that the run leaves open gets them back at the end of the run.
    const DosResult<Handle> left_open = dos.open("COM1", 1);
    ASSERT_TRUE(left_open.ok());
    ASSERT_TRUE(dos.set_serial_settings(left_open.value(), run_settings).ok());
    EXPECT_FALSE(same(settings_now(), before));
  }
  EXPECT_TRUE(same(settings_now(), before));
  EXPECT_EQ(drain(pty.master), "summary\r\n");
}

TEST(HostTerminal, AWriteToAPortThatTakesNothingGivesUpAfterItsLimit) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ::fcntl(out[1], F_SETFL, O_NONBLOCK);
  const std::string block(1 << 20, 'x');
  size_t written = 0;
  EXPECT_EQ(host::write_fully(out[1], bytes(block), written, 50).error().code, ETIMEDOUT);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, block.size());
  ::close(out[0]);
  ::close(out[1]);
}

TEST(HostTerminal, StandardOutputShowsCodePage437GlyphsOnlyOnATerminal) {
  const std::string data = std::string("A\xC0\x01\x1B[2J\x07\x09\x0D\x0A\x0B\x0C\x7F\xFF\xDB\x80\0", 18);
  const std::string glyphs = "A\u2514\u263A\u2190[2J\x07\x09\x0D\x0A\x0B\x0C\u2302 \u2588\u00C7 ";
  const std::pair<host::Shown, std::string> ways[] = {{host::Shown::as_glyphs, glyphs}, {host::Shown::as_bytes, data}};
  for (const auto& [shown, expected] : ways) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    {
      host::StdoutBuffer buffer(out[1], shown);
      buffer.put(bytes(data));
      EXPECT_EQ(drain(out[0]), "") << "held until flushed";
      buffer.flush();
    }
    EXPECT_EQ(drain(out[0]), expected);
    ::close(out[0]);
    ::close(out[1]);
  }
  // Every byte has a glyph of its own apart from the ones the terminal acts on.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string_view glyph = host::cp437_glyph(static_cast<uint8_t>(byte));
    const bool acts = byte == 0x07 || (byte >= 0x09 && byte <= 0x0D);
    const bool blank = byte == 0x00 || byte == 0x20 || byte == 0xFF;
    if (acts || (byte > 0x20 && byte < 0x7F)) {
      EXPECT_EQ(glyph, std::string(1, static_cast<char>(byte))) << byte;
    } else if (blank) {
      EXPECT_EQ(glyph, " ") << byte;
    } else {
      EXPECT_GE(glyph.size(), 2u) << byte;
    }
  }
}

TEST(HostTerminal, StandardOutputIsWrittenWhenFullAndSurvivesAClosedPipe) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ::fcntl(out[1], F_SETPIPE_SZ, 1 << 20);
  host::StdoutBuffer buffer(out[1], host::Shown::as_bytes);
  const std::string block(host::StdoutBuffer::kSize, 'x');
  buffer.put(bytes(block));
  EXPECT_EQ(drain(out[0]), "");
  buffer.put('y');
  EXPECT_EQ(drain(out[0]), block);
  buffer.flush();
  EXPECT_EQ(drain(out[0]), "y");

  ::close(out[0]);
  ::close(out[1]);

  // Once its reader is gone, nothing more is written, even for a new reader.
  testing::TempDir tree;
  const std::string fifo = tree.host("out");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const std::string result = in_child([&] {
    ::signal(SIGPIPE, SIG_IGN);
    const int first_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    host::StdoutBuffer output(::open(fifo.c_str(), O_WRONLY), host::Shown::as_bytes);
    output.put('a');
    output.flush();
    const std::string first = drain(first_reader);
    ::close(first_reader);
    output.put('b');
    output.flush();
    const int second_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    output.put(bytes("late"));
    output.flush();
    return first + "|" + drain(second_reader);
  });
  EXPECT_EQ(result, "a|");
}

pid_t start_key_wait(const Pty& pty) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(20);
    ::setsid();
    ::ioctl(pty.terminal, TIOCSCTTY, 0);
    host::install_signal_dispositions();
    host::Console console;
    HostDos dos(console, {}, {});
    const uint8_t key = dos.flush_and_wait_key();
    ::_exit(pty.cooked() ? key : 255);
  }
  return child;
}

TEST(HostTerminal, CursorQueryReadsTheAnswerAndRestoresTheMode) {
  if (!have_pseudo_terminals()) GTEST_SKIP() << "no pseudo terminals here";
  const struct {
    const char* name;
    std::string answer;
    std::string expected;
  } cases[] = {
      {"an answer", "\x1b[12;34R", "12,34"},
      {"after an arrow key typed meanwhile", "\x1b[A\x1b[5;1R", "5,1"},
      // Quiet until the terminal is given back: the answer may still come.
      {"no answer", "", "none quiet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    ASSERT_GE(pty.terminal, 0);
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(20);
      ::setsid();
      ::ioctl(pty.terminal, TIOCSCTTY, 0);
      const auto position = host::ask_cursor_position(pty.terminal);
      std::string text = position ? std::to_string(position->row) + "," + std::to_string(position->column) : "none";
      if (!pty.cooked()) text += " quiet";
      host::restore_terminal();
      if (!pty.cooked()) text += " left raw";
      size_t written = 0;
      (void)host::write_fully(result[1], bytes(text), written);
      ::_exit(0);
    }
    ::close(result[1]);
    std::string asked;
    pollfd wait{pty.master, POLLIN, 0};
    while (asked.find("\x1b[6n") == std::string::npos && ::poll(&wait, 1, 5000) > 0) {
      char buffer[64];
      const ssize_t n = ::read(pty.master, buffer, sizeof buffer);
      if (n <= 0) break;
      asked.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_NE(asked.find("\x1b[6n"), std::string::npos);
    if (!c.answer.empty()) {
      ASSERT_EQ(::write(pty.master, c.answer.data(), c.answer.size()), ssize_t(c.answer.size()));
    }
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(drain(result[0]), c.expected);
    ::close(result[0]);
  }
}

// A terminal on a slow link answers the cursor query after the wait is over.
// The answer is read and dropped: the terminal never echoes it, and nothing
// of it is left for the program that reads the terminal after the run.
TEST(HostTerminal, ALateCursorAnswerIsNeitherEchoedNorLeftToRead) {
  if (!have_pseudo_terminals()) GTEST_SKIP() << "no pseudo terminals here";
  enum class Comes { during_the_run, while_given_back, during_the_key_wait };
  const struct {
    const char* name;
    Comes comes;
    std::string result;
  } cases[] = {
      {"during the run", Comes::during_the_run, "given back"},
      {"while the terminal is given back", Comes::while_given_back, "given back"},
      {"during the key wait", Comes::during_the_key_wait, "key k"},
  };
  const std::string answer = "\x1b[5;1R";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    ASSERT_GE(pty.terminal, 0);
    int to_parent[2];
    int to_child[2];
    ASSERT_EQ(::pipe(to_parent), 0);
    ASSERT_EQ(::pipe(to_child), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(20);
      ::setsid();
      ::ioctl(pty.terminal, TIOCSCTTY, 0);
      host::install_signal_dispositions();
      std::string text = host::ask_cursor_position(pty.terminal) ? "answered\n" : "none\n";
      size_t written = 0;
      (void)host::write_fully(to_parent[1], bytes(text), written);
      if (c.comes == Comes::during_the_run) {
        char go = 0;
        (void)!::read(to_child[0], &go, 1);
      }
      text = "given back";
      if (c.comes == Comes::during_the_key_wait) text = "key " + std::string(1, static_cast<char>(host::wait_for_key()));
      host::restore_terminal();
      if (!pty.cooked()) text += " left raw";
      (void)host::write_fully(to_parent[1], bytes(text), written);
      ::_exit(0);
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    std::string asked;
    pollfd wait{pty.master, POLLIN, 0};
    while (asked.find("\x1b[6n") == std::string::npos && ::poll(&wait, 1, 5000) > 0) {
      char buffer[64];
      const ssize_t n = ::read(pty.master, buffer, sizeof buffer);
      if (n <= 0) break;
      asked.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_EQ(asked, "\x1b[6n");
    // The answer comes only after the query has been given up.
    std::string told;
    char byte = 0;
    while (told.find('\n') == std::string::npos && ::read(to_parent[0], &byte, 1) == 1) told += byte;
    EXPECT_EQ(told, "none\n");
    if (c.comes == Comes::during_the_key_wait) {
      for (int i = 0; i < 2000 && !pty.raw(); ++i) ::usleep(5000);
      ::usleep(100000);
    }
    ASSERT_EQ(::write(pty.master, answer.data(), answer.size()), ssize_t(answer.size()));
    if (c.comes == Comes::during_the_run) {
      ::usleep(50000);
      ASSERT_EQ(::write(to_child[1], "g", 1), 1);
    }
    if (c.comes == Comes::during_the_key_wait) {
      ::usleep(100000);
      ASSERT_EQ(::write(pty.master, "k", 1), 1);
    }
    ::waitpid(child, nullptr, 0);
    std::string result;
    while (::read(to_parent[0], &byte, 1) == 1) result += byte;
    ::close(to_parent[0]);
    ::close(to_child[1]);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(drain(pty.master), "") << "echoed";
    termios mode{};
    ::tcgetattr(pty.terminal, &mode);
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    ::tcsetattr(pty.terminal, TCSANOW, &mode);
    EXPECT_EQ(drain(pty.terminal), "") << "left to read";
  }
}

TEST(HostTerminal, KeyWaitTakesCtrlCAsAKeyInRawModeAndRestoresTheMode) {
  if (!have_pseudo_terminals()) GTEST_SKIP() << "no pseudo terminals here";
  Pty pty;
  ASSERT_GE(pty.terminal, 0);
  ASSERT_TRUE(pty.cooked());
  const pid_t child = start_key_wait(pty);
  int status = 0;
  // Keys typed before the wait are dropped, so keep typing until it ends.
  for (int i = 0; i < 2000 && ::waitpid(child, &status, WNOHANG) == 0; ++i) {
    if (pty.raw()) (void)!::write(pty.master, "\x03", 1);
    ::usleep(5000);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0x03);
  EXPECT_TRUE(pty.cooked());
}

TEST(HostTerminal, TermDuringAKeyWaitRestoresTheModeAndEndsBySigterm) {
  if (!have_pseudo_terminals()) GTEST_SKIP() << "no pseudo terminals here";
  Pty pty;
  ASSERT_GE(pty.terminal, 0);
  const pid_t child = start_key_wait(pty);
  for (int i = 0; i < 2000 && !pty.raw(); ++i) ::usleep(5000);
  ASSERT_TRUE(pty.raw());
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(pty.cooked());
}

}  // namespace
}  // namespace verider
