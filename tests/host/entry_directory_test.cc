// Entries opened through their directory in a directory that others write:
// the rule for others' links and files there, along every link of a chain,
// and an entry made where none was.

#include "platform/host/dos/entry_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "process_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using host::EntryDirectory;
using host::SysResult;
using testing::kDirectoryOwner;
using testing::kPlanter;
using testing::TempDir;

// These tests open entries through EntryDirectory in real temporary directories whose entries are
// handed to other users, and check which opens are refused and where the accepted ones land. The
// table-driven tests build a layout for each case, set the directory's mode, then compare the
// error code or the result. The helpers act on a link itself and not on its target, since
// ownership of the link is part of what is judged. Cases with other users' entries need root and
// are skipped without it.
void own(const std::string& path, uid_t owner) { ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path; }

// The text is stored as given, so a relative one is resolved from the directory that holds the
// link, and it may name nothing. An ASSERT that fails in own() returns from own() alone; the
// caller goes on with the failure recorded.
void link_as(const std::string& text, const std::string& at, uid_t owner) {
  fs::create_symlink(text, at);
  own(at, owner);
}

// Every entry of a directory: name, owner, mode and what it holds.
std::string snapshot(const TempDir& dir) {
  std::string out;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    // lstat describes a link itself, so a link that is replaced or changes owner shows up even
    // when its target stays the same.
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    // Contents are read for regular files only: opening a FIFO for reading here would block until
    // a writer came.
    out += entry.path().filename().string() + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) +
           " " + (S_ISLNK(st.st_mode) ? fs::read_symlink(entry.path()).string()
                  : S_ISREG(st.st_mode) ? testing::read_file(entry.path())
                                        : "") +
           "\n";
  }
  return out;
}

TEST(EntryDirectory, AChainOfLinksIsJudgedAtEveryLinkAndTheFileOpened) {
  if (!testing::running_as_root()) GTEST_SKIP() << "entries of other users need root";
  // In `shared` (sticky, world-writable, another user's) SUM.TXT is made
  // each time as the case says; `other` is a second shared directory,
  // `plain` one that is not sticky. "x" marks the file that a written open
  // reaches.
  const struct {
    const char* name;
    std::function<void(const TempDir& shared, const TempDir& other, const TempDir& plain)> make;
    int code;              // 0: opens
    const char* reached;   // the file opened, below shared unless absolute
  } cases[] = {
      {"no entry: made", [](auto&, auto&, auto&) {}, 0, "SUM.TXT"},
      {"the caller's link to a link of another user beside it",
       [](const TempDir& s, auto&, const TempDir& p) {
         // Here x does not exist in `plain`. The first link is the caller's own, so the refusal
         // has to come from the second; judging only the first would let O_CREAT make plain/x.
         fs::create_symlink(p.host("x"), s.host("hop"));
         own(s.host("hop"), kPlanter);
         fs::create_symlink("hop", s.host("SUM.TXT"));
       },
       EACCES, nullptr},
      {"the caller's link to a file of another user beside it, by ./",
       [](const TempDir& s, auto&, auto&) {
         s.write("x", "");
         own(s.host("x"), kPlanter);
         fs::create_symlink("./x", s.host("SUM.TXT"));
       },
       EACCES, nullptr},
      {"the directory owner's link to a file of another user in another shared directory",
       [](const TempDir& s, const TempDir& o, auto&) {
         o.write("x", "");
         own(o.host("x"), kPlanter);
         // The absolute text leaves `shared`, and the link is acceptable there. The refusal rests
         // on the owner of x, judged in the directory where the chain ends.
         fs::create_symlink(o.host("x"), s.host("SUM.TXT"));
         own(s.host("SUM.TXT"), kDirectoryOwner);
       },
       EACCES, nullptr},
      {"the caller's link to a file of another user in a directory that is not shared",
       [](const TempDir& s, auto&, const TempDir& p) {
         p.write("x", "");
         own(p.host("x"), kPlanter);
         // The counterpart of the case above: x again belongs to another user, but `plain` is not
         // shared, so the open succeeds.
         fs::create_symlink(p.host("x"), s.host("SUM.TXT"));
       },
       0, "plain/x"},
      {"the caller's link to a link of the directory's owner to the caller's file",
       [](const TempDir& s, auto&, auto&) {
         s.write("x", "");
         fs::create_symlink("x", s.host("hop"));
         own(s.host("hop"), kDirectoryOwner);
         fs::create_symlink("hop", s.host("SUM.TXT"));
       },
       0, "x"},
      {"the caller's link to nothing: the file is made behind it",
       [](const TempDir& s, auto&, auto&) { fs::create_symlink("x", s.host("SUM.TXT")); }, 0, "x"},
      {"another user's link to nothing: nothing is made",
       [](const TempDir& s, auto&, auto&) {
         fs::create_symlink("x", s.host("SUM.TXT"));
         own(s.host("SUM.TXT"), kPlanter);
       },
       EACCES, nullptr},
      {"another user's FIFO",
       [](const TempDir& s, auto&, auto&) {
         ASSERT_EQ(::mkfifo(s.host("SUM.TXT").c_str(), 0666), 0);
         own(s.host("SUM.TXT"), kPlanter);
       },
       EACCES, nullptr},
      {"links in a ring",
       [](const TempDir& s, auto&, auto&) {
         // Both links are the caller's, so ownership stops neither, and the ring itself must end
         // the walk.
         fs::create_symlink("hop", s.host("SUM.TXT"));
         fs::create_symlink("SUM.TXT", s.host("hop"));
       },
       ELOOP, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir shared;
    TempDir other;
    TempDir plain;
    c.make(shared, other, plain);
    // `plain` is left out on purpose: it keeps the mode and owner it was made with.
    for (const TempDir* dir : {&shared, &other}) {
      ASSERT_EQ(::chown(dir->path().c_str(), kDirectoryOwner, kDirectoryOwner), 0);
      ASSERT_EQ(::chmod(dir->path().c_str(), 01777), 0);
    }
    const SysResult<EntryDirectory> directory = EntryDirectory::open(shared.path().string());
    ASSERT_TRUE(directory.ok());
    // Were the directory not taken as shared, the refusals below would not be testing the rule.
    EXPECT_TRUE(directory.value().shared());
    // Taken after the setup and over all three directories, so that a file made at the far end of
    // a chain is noticed too.
    const std::string before = snapshot(shared) + snapshot(other) + snapshot(plain);
    // O_CREAT without O_EXCL lets one call serve both the existing files and the names that lead
    // to nothing.
    const SysResult<int> fd = directory.value().open_entry("SUM.TXT", O_RDWR | O_CREAT, 0666);
    if (c.code != 0) {
      ASSERT_FALSE(fd.ok());
      EXPECT_EQ(fd.error().code, c.code);
      EXPECT_EQ(snapshot(shared) + snapshot(other) + snapshot(plain), before);
      continue;
    }
    ASSERT_TRUE(fd.ok()) << fd.error().code;
    ASSERT_EQ(::write(fd.value(), "new", 3), 3);
    ::close(fd.value());
    // "plain/x" loses its six leading characters and becomes x below `plain`; "SUM.TXT" is looked
    // up below `shared`. A case with code 0 must set `reached`, because a null pointer cannot
    // become a string; refused cases have left the loop by now.
    const std::string reached = std::string(c.reached).starts_with("plain/")
                                    ? plain.host(std::string(c.reached).substr(6))
                                    : shared.host(c.reached);
    EXPECT_EQ(testing::read_file(reached), "new");
  }
}

// Shared means the sticky bit together with write permission for group or others. 01730 counts
// through the group's 3, which includes the write bit 2, and 01757 through the others' 7; in 01755
// both are 5, without that bit. 0777 lacks the sticky bit, and 01700 lets the owner alone write.
TEST(EntryDirectory, OnlyAStickyDirectoryThatOthersWriteIsShared) {
  const struct {
    mode_t mode;
    bool shared;
  } cases[] = {{01777, true}, {01770, true}, {01730, true}, {01757, true},
               {01755, false}, {0777, false}, {01700, false}};
  for (const auto& c : cases) {
    // The trace prints the mode in decimal, so 01777 appears as 1023.
    SCOPED_TRACE(c.mode);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), c.mode), 0);
    const SysResult<EntryDirectory> directory = EntryDirectory::open(dir.path().string());
    ASSERT_TRUE(directory.ok());
    EXPECT_EQ(directory.value().shared(), c.shared);
  }
}

TEST(EntryDirectory, ADirectoryIsReachedThroughTheLinksOnItsWayThatTheRuleLetsBeFollowed) {
  if (!testing::running_as_root()) GTEST_SKIP() << "entries of other users need root";
  // `shared` is sticky, world-writable and another user's; `target` is the
  // directory the links lead to, where the entry is made.
  const struct {
    const char* name;
    std::function<void(const TempDir& shared, const TempDir& target)> make;
    const char* path;  // below shared
    int code;          // 0: reaches target
  } cases[] = {
      {"another user's link", [](const TempDir& s, const TempDir& t) { link_as(t.path().string(), s.host("job"), kPlanter); },
       "job", EACCES},
      {"another user's link before the last name",
       [](const TempDir& s, const TempDir& t) {
         // With `sub` in place job/sub does exist, so EACCES can only come from the link in the
         // middle of the path.
         std::filesystem::create_directory(t.host("sub"));
         link_as(t.path().string(), s.host("job"), kPlanter);
       },
       "job/sub", EACCES},
      {"the directory owner's link",
       [](const TempDir& s, const TempDir& t) { link_as(t.path().string(), s.host("job"), kDirectoryOwner); }, "job", 0},
      {"the caller's link, by a relative text up and down again",
       [](const TempDir& s, const TempDir& t) {
         // The text climbs from `shared` to its parent and goes down into `target`, which works
         // because both temporary directories have the same parent.
         link_as("../" + t.path().filename().string(), s.host("job"), ::geteuid());
       },
       "job", 0},
      {"the caller's link to the caller's link to another user's link",
       [](const TempDir& s, const TempDir& t) {
         // The chain is job, hop, planted, target: two links of the caller's come before the one
         // that must be refused.
         link_as(t.path().string(), s.host("planted"), kPlanter);
         link_as("planted", s.host("hop"), ::geteuid());
         link_as("hop", s.host("job"), ::geteuid());
       },
       "job", EACCES},
      {"a link to a file", [](const TempDir& s, const TempDir& t) {
         // The caller's link may be followed, so what fails is the kind of its target.
         t.write("x", "");
         link_as(t.host("x"), s.host("job"), ::geteuid());
       },
       "job", ENOTDIR},
      {"links in a ring",
       [](const TempDir& s, const TempDir&) {
         link_as("hop", s.host("job"), ::geteuid());
         link_as("job", s.host("hop"), ::geteuid());
       },
       "job", ELOOP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir shared;
    TempDir target;
    c.make(shared, target);
    ASSERT_EQ(::chown(shared.path().c_str(), kDirectoryOwner, kDirectoryOwner), 0);
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
    const SysResult<EntryDirectory> directory = EntryDirectory::open(shared.host(c.path));
    if (c.code != 0) {
      ASSERT_FALSE(directory.ok());
      EXPECT_EQ(directory.error().code, c.code);
      continue;
    }
    ASSERT_TRUE(directory.ok()) << directory.error().code;
    // Making a file shows which directory was really opened: it has to turn up in `target`, at the
    // end of the links.
    const SysResult<int> fd = directory.value().open_entry("SUM.TXT", O_RDWR | O_CREAT, 0666);
    ASSERT_TRUE(fd.ok()) << fd.error().code;
    ::close(fd.value());
    EXPECT_TRUE(target.exists("SUM.TXT"));
  }
}

TEST(EntryDirectory, ADescriptorOfTheProcessIsOpenedAsTheFileItHolds) {
  // /proc/self/fd/N leads to the open pipe itself, which no text names.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const SysResult<EntryDirectory> directory = EntryDirectory::open("/proc/self/fd");
  ASSERT_TRUE(directory.ok()) << directory.error().code;
  // ends[1] is the pipe's write end, hence O_WRONLY; without O_CREAT the mode 0 goes unused.
  const SysResult<int> fd = directory.value().open_entry(std::to_string(ends[1]), O_WRONLY, 0);
  ASSERT_TRUE(fd.ok()) << fd.error().code;
  ASSERT_EQ(::write(fd.value(), "through", 7), 7);
  ::close(fd.value());
  ::close(ends[1]);
  // Both write descriptors are closed before this, since reading to the end waits until no writer
  // is left.
  EXPECT_EQ(testing::read_to_end(ends[0]), "through");
  ::close(ends[0]);
}

}  // namespace
}  // namespace verider
