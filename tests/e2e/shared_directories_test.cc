// The built binary writing its summary in a directory that other users write
// too: in a sticky one (as the system's temporary directory) another user's
// link or file there is refused, whatever the host's own settings; the
// caller's and the directory owner's are written as anywhere else.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include "app/main_routine.h"
#include "process_support.h"
#include "test_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using testing::failure_report;
using testing::kDirectoryOwner;
using testing::kPlanter;
using testing::run_verider;
using testing::TempDir;

const std::string kReport = "Monthly report\r\nS U M M A R Y\r\nfirst line\r\n\xC0\xC4\xD9\r\nafter the box\r\n";
const std::string kSummary = "S U M M A R Y\r\nfirst line\r\n\xC0\xC4\xD9\r\n";

// What an entry or file is, as far as a run could change it.
struct Held {
  bool link = false;
  std::string text;  // a link's text, a file's bytes
  uid_t owner = 0;
  mode_t mode = 0;
  bool operator==(const Held&) const = default;
};

Held held(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {false, "(missing)", 0, 0};
  const bool link = S_ISLNK(st.st_mode);
  std::error_code gone;  // an entry that goes meanwhile is read as nothing
  return {link, link ? fs::read_symlink(path, gone).string() : testing::read_file(path), st.st_uid, st.st_mode};
}

std::ostream& operator<<(std::ostream& out, const Held& h) {
  return out << (h.link ? "link to " : "") << '"' << h.text << "\" owner " << h.owner << " mode " << std::oct
             << h.mode << std::dec;
}

TEST(SharedDirectories, AnotherUsersLinkOrFileInAStickyDirectoryIsRefusedAndLeftAsItWas) {
  if (!testing::running_as_root()) GTEST_SKIP() << "planting entries of other users needs root";
  const struct {
    const char* name;
    mode_t mode;
    gid_t group;
    bool shared;  // the rule holds
  } directories[] = {
      {"sticky, world-writable", 01777, 0, true},
      {"sticky, group-writable", 01770, 65534, true},
      {"world-writable, not sticky", 0777, 0, false},
      {"sticky, written by its owner alone", 01755, 0, false},
  };
  const struct {
    const char* name;
    bool link;
  } kinds[] = {{"link to a root-owned file elsewhere", true}, {"0666 file", false}};
  for (const auto& directory : directories) {
    for (const std::string& user : testing::users()) {
      const struct {
        const char* name;
        uid_t uid;
      } owners[] = {{"the caller", testing::uid_of(user)}, {"the directory's owner", kDirectoryOwner}, {"another user", kPlanter}};
      for (const auto& owner : owners) {
        for (const auto& kind : kinds) {
          SCOPED_TRACE(std::string(directory.name) + ", " + (user.empty() ? "as root" : "as an ordinary user") +
                       ": " + kind.name + " of " + owner.name);
          TempDir dir;
          TempDir elsewhere;
          dir.write("r.txt", kReport);
          elsewhere.write("target", "precious\n");
          ASSERT_EQ(::chmod(elsewhere.host("target").c_str(), 0666), 0);
          const std::string entry = dir.host("SUM.TXT");
          if (kind.link) {
            fs::create_symlink(elsewhere.host("target"), entry);
          } else {
            dir.write("SUM.TXT", "planted\n");
            ASSERT_EQ(::chmod(entry.c_str(), 0666), 0);
          }
          ASSERT_EQ(::lchown(entry.c_str(), owner.uid, owner.uid), 0);
          ASSERT_EQ(::chown(dir.path().c_str(), kDirectoryOwner, directory.group), 0);
          ASSERT_EQ(::chmod(dir.path().c_str(), directory.mode), 0);
          const Held entry_before = held(entry);
          const Held target_before = held(elsewhere.host("target"));

          const testing::ProcessResult result = run_verider(dir.path(), {"r.txt,sum.txt"}, user);
          const std::string written = kind.link ? elsewhere.host("target") : entry;
          if (directory.shared && owner.uid == kPlanter) {
            EXPECT_EQ(result.status, 255);
            EXPECT_EQ(result.output, failure_report("Path/File access error", call_site::kOpenOutput));
            EXPECT_EQ(held(entry), entry_before);
            EXPECT_EQ(held(elsewhere.host("target")), target_before);
          } else {
            EXPECT_EQ(result.status, 0) << result.output << result.errors;
            EXPECT_EQ(result.output, kSummary);
            Held expected = kind.link ? target_before : entry_before;
            expected.text = kSummary;
            EXPECT_EQ(held(written), expected);
            if (kind.link) {
              EXPECT_EQ(held(entry), entry_before);
            }
          }
          EXPECT_EQ(dir.read("r.txt"), kReport);
        }
      }
    }
  }
}

TEST(SharedDirectories, NoEntrySwappedInDuringTheRunsIsWritten) {
  // Another user keeps planting, under the summary's name, a link to a file
  // elsewhere and a file of their own (one file, linked in again each time),
  // each put in place whole (made beside, then renamed in), and removing it
  // again, while runs as root and as an ordinary user write that summary:
  // whatever a run looked at, what it opens is judged, so neither the target
  // nor the planted file gets a byte.
  if (!testing::running_as_root()) GTEST_SKIP() << "planting entries as another user needs root";
  TempDir dir;
  TempDir staging;
  TempDir elsewhere;
  dir.write("r.txt", kReport);
  elsewhere.write("target", "precious\n");
  ASSERT_EQ(::chmod(elsewhere.host("target").c_str(), 0666), 0);
  staging.write("planted", "planted\n");
  ASSERT_EQ(::chmod(staging.host("planted").c_str(), 0666), 0);
  ASSERT_EQ(::chown(staging.host("planted").c_str(), kPlanter, kPlanter), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  const Held target_before = held(elsewhere.host("target"));
  const Held planted_before = held(staging.host("planted"));
  const std::string entry = dir.host("SUM.TXT");
  const std::string next = staging.host("next");
  const std::string target = elsewhere.host("target");
  const std::string planted = staging.host("planted");
  // The planter is a process of that user, so that the directory's sticky
  // bit holds for it: it can replace and remove its own entries only.
  struct Planter {
    pid_t pid = ::fork();
    ~Planter() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } planter;
  ASSERT_GE(planter.pid, 0);
  if (planter.pid == 0) {
    // Becomes that user, and ends with the test whatever becomes of it.
    if (!testing::drop_to(kPlanter, kPlanter) || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ::_exit(1);
    for (unsigned i = 0;; ++i) {
      (void)::unlink(next.c_str());
      const int made = i % 2 == 0 ? ::symlink(target.c_str(), next.c_str()) : ::link(planted.c_str(), next.c_str());
      if (made == 0) (void)::rename(next.c_str(), entry.c_str());
      ::sched_yield();
      (void)::unlink(entry.c_str());
    }
  }
  for (int run = 0; run < 300; ++run) {
    const std::string user = run % 2 == 0 ? "" : testing::kOrdinaryUser;
    const testing::ProcessResult result = run_verider(dir.path(), {"r.txt,sum.txt"}, user);
    const bool refused = result.status == 255 &&
                         result.output == failure_report("Path/File access error", call_site::kOpenOutput);
    if (!(result.status == 0 && result.output == kSummary) && !refused) {
      ADD_FAILURE() << "run " << run << " ended with " << result.status << ":\n" << result.output;
      break;
    }
    if (held(target) != target_before || held(planted) != planted_before) break;
    // The run's own summary goes, so that the planter finds the name free
    // again.
    if (held(entry).owner != kPlanter) (void)::unlink(entry.c_str());
  }
  ::kill(planter.pid, SIGKILL);
  int status = 0;
  ::waitpid(std::exchange(planter.pid, -1), &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the planter could not become user " << kPlanter;
  EXPECT_EQ(held(target), target_before);
  EXPECT_EQ(held(planted), planted_before);
}

}  // namespace
}  // namespace verider
