// Opening and making host files: the open rules by kind of entry, the DOS
// spelling of a new name, the entry that holds a name, runs that make or
// write one name at the same moment, and the file the run has open.

#include "platform/host/dos/opening.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <barrier>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_names.h"
#include "platform/host/dos/host_dos.h"
#include "host_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::in_child;
using testing::identity_of;
using testing::HostFiles;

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

}  // namespace
}  // namespace verider
