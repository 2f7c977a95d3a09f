// The DOS view of real host directories: 8.3 names and aliases, resolving
// typed DOS paths, and the current directory in DOS form.

#include "platform/host/dos/host_names.h"

#include <gtest/gtest.h>

#include "process_support.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "entry_oracle.h"
#include "platform/dos_names.h"
#include "platform/host/dos/host_dos.h"

namespace verider {
namespace {

namespace fs = std::filesystem;


// Runs the test body in a working directory and goes back afterwards.
class InDirectory {
 public:
  explicit InDirectory(const std::string& path) : saved_(fs::current_path()) { EXPECT_EQ(::chdir(path.c_str()), 0); }
  ~InDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// A listing as host name, DOS name and alias mark, for comparing listings.
std::vector<std::string> shown(const std::vector<DosEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.host_name + " " + entry.dos_name + (entry.alias ? " ~" : ""));
  return out;
}

// The listing of a host directory read afresh.
DosResult<std::vector<DosEntry>> read_afresh(const std::string& host_directory) {
  host::Directories directories;
  const auto listing = directories.listing(host_directory);
  if (!listing) return listing.failure();
  return *listing.value();
}

TEST(HostNames, AHostDirectoryIsNamedByTheRuleForItsEntries) {
  // Files, directories, links and dot entries of every sort: the listing is
  // the rule's naming of every name the directory holds, "." and ".." left
  // out with the other dot entries.
  const std::vector<std::string> files = {"readme.txt", "REPORT.TXT", "Report.txt", "monthly-report-2026.txt",
                                          "aux.txt", ".profile", "x~1", "MONTHL~1.TXT"};
  const std::vector<std::string> dirs = {"bin", "my-projects", ".cache", "Report.doc"};
  testing::TempDir tree;
  for (const auto& f : files) tree.write(f, "x");
  for (const auto& d : dirs) fs::create_directories(tree.host(d));
  fs::create_symlink("nowhere", tree.host("dead-link.txt"));
  ::mkfifo(tree.host("pipe").c_str(), 0666);
  std::vector<std::string> names = files;
  names.insert(names.end(), dirs.begin(), dirs.end());
  names.insert(names.end(), {"dead-link.txt", "pipe"});
  const auto listing = read_afresh(tree.path());
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(shown(listing.value()), shown(dos_entries(names)));
  EXPECT_EQ(listing.value().size(), names.size() - 2);
  EXPECT_EQ(read_afresh(tree.host("nosuch")).failure(), dos_failure(dos_error::kPathNotFound));
}

TEST(HostNames, AKeptListingTakesTheFilesTheRunMakesAsAFreshOneWould) {
  // The directory holds long names sharing a basis, a real 8.3 name with a
  // "~", and case variants; the run makes one new name at a time.
  const std::vector<std::string> before = {"monthly-report-a.txt", "monthly-report-b.txt", "MONTHL~4.TXT",
                                           "Report.txt", "report.txt", "zeta.dat", "monthly-report-c.txt"};
  for (const std::string made : {"NEW.TXT", "AAA", "MONTHL~2.TXT", "MONTHL~9.TXT", "ZZZZZZZZ.ZZZ", "B~1"}) {
    SCOPED_TRACE(made);
    testing::TempDir tree;
    for (const auto& name : before) tree.write(name, "x");
    host::Directories directories;
    ASSERT_TRUE(directories.listing(tree.path()).ok());
    tree.write(made, "");
    directories.made(tree.path(), made);
    const auto kept = directories.listing(tree.path());
    const auto fresh = read_afresh(tree.path());
    ASSERT_TRUE(kept.ok() && fresh.ok());
    EXPECT_EQ(shown(*kept.value()), shown(fresh.value()));
  }
  // A change that the run did not make is seen once the listing is forgotten.
  testing::TempDir tree;
  host::Directories directories;
  ASSERT_TRUE(directories.listing(tree.path()).ok());
  tree.write("other.txt", "x");
  EXPECT_TRUE(directories.listing(tree.path()).value()->empty());
  directories.forget(tree.path());
  EXPECT_EQ(directories.listing(tree.path()).value()->size(), 1u);
}

TEST(HostNames, ALookupReadsWhatTheWholeListingNames) {
  // A real directory of names that meet each other: a group whose numbers
  // reach two digits beside one that shares five bytes of its basis, real
  // 8.3 names with a "~" in their way, 8.3 names in several cases (in
  // capitals or not: one typed in capitals is found without the listing),
  // names of devices and of dots, files, directories, links and a FIFO.
  testing::TempDir tree;
  std::mt19937 random(3);
  std::set<std::string> names = {"REPORT.TXT", "Report.txt", "report.TXT", "Data.txt", "data.TXT", "MONTHL~2.TXT",
                                 "monthl~12.txt", "MONTH~11.TXT", "nul.txt", "...", ".hidden", "x~1", "X~1"};
  for (int i = 0; i < 40; ++i) {
    const std::string number = std::to_string(random() % 1000);
    names.insert((i % 3 == 0 ? "monthly-summary-" : i % 3 == 1 ? "monthly report " : "MONTHX-") + number + ".txt");
  }
  for (const auto& name : names) {
    if (name.find('~') != std::string::npos || name.starts_with("monthly report")) {
      fs::create_directories(tree.host(name));
    } else {
      tree.write(name, "x");
    }
  }
  fs::create_symlink("nowhere", tree.host("monthly-dead-link.txt"));
  ::mkfifo(tree.host("DATA.TXT").c_str(), 0666);
  host::Directories directories;
  const auto check = [&](const std::vector<DosEntry>& whole) {
    std::vector<std::string> typed = {"MONTHL~1.TXT", "MONTH~99.TXT", "NUL.TXT", "NOSUCH.TXT", "~1", "*.TXT"};
    for (const DosEntry& entry : whole) {
      typed.push_back(entry.dos_name);
      typed.push_back(lower_bytes(entry.dos_name));
      EXPECT_EQ(directories.dos_name_in(tree.path(), entry.host_name), entry.dos_name) << entry.host_name;
    }
    for (const std::string& name : typed) {
      SCOPED_TRACE(name);
      const auto found = directories.find_host_entry(tree.path(), name);
      ASSERT_TRUE(found.ok());
      const DosEntry* expected = testing::find_entry(whole, name);
      ASSERT_EQ(found.value().has_value(), expected != nullptr);
      if (expected != nullptr) {
        EXPECT_EQ(shown({*found.value()}), shown({*expected}));
      }
    }
  };
  const auto fresh = read_afresh(tree.path());
  ASSERT_TRUE(fresh.ok());
  check(fresh.value());
  // The names the run makes join the kept ones.
  for (const std::string made : {"MONTHL~1.TXT", "DATA~3.TXT", "REPORT~9.TXT", "NEW.TXT"}) {
    SCOPED_TRACE(made);
    tree.write(made, "");
    directories.made(tree.path(), made);
    const auto again = read_afresh(tree.path());
    ASSERT_TRUE(again.ok());
    check(again.value());
  }
}

TEST(HostNames, ARunSeesEveryNameAsAFreshLookupWould) {
  // One HostDos makes the summary files and then looks names up through its
  // kept listings; a new one, listing afresh, must find the same.
  testing::TempDir tree;
  for (const auto& name : {"monthly-report-a.txt", "monthly-report-b.txt", "Summary.kpx", "SUMMARY.KPX", "r.txt"}) {
    tree.write(name, "x");
  }
  host::Console console;
  HostDos dos(console, {}, {});
  for (const std::string made : {"NEW.TXT", "MONTHL~3.TXT", "SUMMARY.KPX"}) {
    const DosResult<Handle> h = dos.create(tree.dos(made), 0);
    ASSERT_TRUE(h.ok()) << made;
    EXPECT_TRUE(dos.close(h.value()).ok());
  }
  host::Console fresh_console;
  HostDos fresh(fresh_console, {}, {});
  for (const std::string name : {"NEW.TXT", "MONTHL~1.TXT", "MONTHL~2.TXT", "MONTHL~3.TXT", "MONTHL~4.TXT",
                                 "SUMMARY.KPX", "SUMMAR~1.KPX", "R.TXT", "*.*", "MONTHL*.*", "S*.KPX"}) {
    SCOPED_TRACE(name);
    FindRecord kept_record;
    FindRecord fresh_record;
    const DosResult<void> kept = dos.find_first(tree.dos(name), 0, kept_record);
    const DosResult<void> again = fresh.find_first(tree.dos(name), 0, fresh_record);
    EXPECT_EQ(kept.ok(), again.ok());
    EXPECT_EQ(kept_record.name(), fresh_record.name());
    EXPECT_EQ(dos.identity(tree.dos(name)), fresh.identity(tree.dos(name)));
  }
}

// Where a typed path leads: a host path below the tree, or a DOS error code.
using Outcome = std::variant<std::string, uint16_t>;

struct ResolveCase {
  std::string typed;  // appended to the tree's DOS path and a backslash
  Outcome expected;
};

void expect_resolves(HostDos& dos, const testing::TempDir& tree, const std::string& path, const Outcome& expected) {
  SCOPED_TRACE(path);
  const std::optional<FileIdentity> identity = dos.identity(path);
  if (const auto* relative = std::get_if<std::string>(&expected)) {
    struct stat st {};
    ASSERT_EQ(::stat(tree.host(*relative).c_str(), &st), 0);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(*identity, (FileIdentity{st.st_dev, st.st_ino}));
    const DosResult<Handle> handle = dos.open(path, 0);
    if (S_ISDIR(st.st_mode)) {
      ASSERT_FALSE(handle.ok());
      EXPECT_EQ(handle.failure().code, dos_error::kAccessDenied);
    } else {
      ASSERT_TRUE(handle.ok());
      EXPECT_TRUE(dos.close(handle.value()).ok());
    }
  } else {
    EXPECT_FALSE(identity.has_value());
    const DosResult<Handle> handle = dos.open(path, 0);
    ASSERT_FALSE(handle.ok());
    EXPECT_EQ(handle.failure(), dos_failure(std::get<uint16_t>(expected)));
    EXPECT_EQ(dos.extended_error(), std::get<uint16_t>(expected));
  }
}

class Resolving : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"Reports", "my-projects", ".hidden"}) fs::create_directories(tree.host(d));
    for (const char* f : {"Reports/monthly-report-2026.txt", "Reports/Data.TXT", "Reports/data.txt",
                          "my-projects/notes.txt", ".hidden/inner.txt", ".secret.txt", "file.txt", "readme"}) {
      tree.write(f, "x");
    }
  }
  testing::TempDir tree;
  host::Console console;
  HostDos dos{console, {}, {}};
};

TEST_F(Resolving, TypedPathsFindTheirHostEntries) {
  const ResolveCase cases[] = {
      {"REPORTS\\MONTHL~1.TXT", "Reports/monthly-report-2026.txt"},
      {"reports/monthl~1.txt", "Reports/monthly-report-2026.txt"},
      {"REPORTS\\DATA.TXT", "Reports/Data.TXT"},  // first in byte order: it holds the name
      {"REPORTS\\data.txt", "Reports/Data.TXT"},  // however the name is typed
      {"REPORTS\\DATA~1.TXT", "Reports/data.txt"},
      {"MY-PRO~1\\NOTES.TXT", "my-projects/notes.txt"},
      {"HIDDEN~1\\INNER.TXT", dos_error::kPathNotFound},  // dot directories are hidden
      {"REPORTS\\..\\FILE.TXT", "file.txt"},
      {"REPORTS\\.\\..\\REPORTS/DATA.TXT", "Reports/Data.TXT"},
      {"README.", "readme"},
      {"README  . ", "readme"},
      {"FILE.TXTX", "file.txt"},  // DOS cuts the extension to 3 bytes
      {"REPORTS", "Reports"},
      {"NOSUCH\\FILE.TXT", dos_error::kPathNotFound},
      {"REPORTS\\NOSUCH.TXT", dos_error::kFileNotFound},
      {"FILE.TXT\\X", dos_error::kPathNotFound},
      {"MY-PROJECTS\\NOTES.TXT", dos_error::kPathNotFound},  // long names are not typed
      {"SECRET~1.TXT", dos_error::kFileNotFound},            // dot files have no alias
      {"HIDDEN~1", dos_error::kFileNotFound},
      {"*\\FILE.TXT", dos_error::kPathNotFound},
      {"REPORTS\\\\DATA.TXT", dos_error::kPathNotFound},
      {"REPORTS\\", dos_error::kPathNotFound},
  };
  for (const auto& c : cases) expect_resolves(dos, tree, ("C:" + tree.dos_path()) + "\\" + c.typed, c.expected);
}

TEST_F(Resolving, DrivesRootAndRelativePaths) {
  const std::string below_tmp = ("C:" + tree.dos_path()).substr(2);  // \TMP\VH...
  expect_resolves(dos, tree, "D:" + below_tmp + "\\FILE.TXT", dos_error::kPathNotFound);
  expect_resolves(dos, tree, "c:\\..\\..\\" + below_tmp.substr(1) + "\\FILE.TXT", "file.txt");
  expect_resolves(dos, tree, below_tmp + "/file.txt", "file.txt");
  InDirectory here(tree.host("Reports"));
  expect_resolves(dos, tree, "DATA.TXT", "Reports/Data.TXT");
  expect_resolves(dos, tree, "C:MONTHL~1.TXT", "Reports/monthly-report-2026.txt");
  expect_resolves(dos, tree, "..\\FILE.TXT", "file.txt");
  expect_resolves(dos, tree, "C:..\\MY-PRO~1\\NOTES.TXT", "my-projects/notes.txt");
}

TEST(HostNames, CurrentDirectoryInDosForm) {
  testing::TempDir tree;
  fs::create_directories(tree.host("my-projects/.cache/Sub"));
  fs::create_directories(tree.host("gone"));
  fs::create_directories(tree.host("..."));
  host::Console console;
  HostDos dos{console, {}, {}};
  const std::string below_tmp = ("C:" + tree.dos_path()).substr(3);  // TMP\VH...
  {
    InDirectory here(tree.host("my-projects/.cache/Sub"));
    for (const uint8_t drive : {0, 3}) {
      const DosResult<std::string> current = dos.current_directory(drive);
      ASSERT_TRUE(current.ok());
      EXPECT_EQ(current.value(), below_tmp + "\\MY-PRO~1\\CACHE~1\\SUB");
    }
    // The current directory's own name leads back to it, relative or absolute.
    tree.write("my-projects/.cache/Sub/r.txt", "x");
    expect_resolves(dos, tree, "R.TXT", "my-projects/.cache/Sub/r.txt");
    expect_resolves(dos, tree, "..\\SUB\\R.TXT", "my-projects/.cache/Sub/r.txt");
    expect_resolves(dos, tree, "\\" + below_tmp + "\\MY-PRO~1\\CACHE~1\\SUB\\R.TXT", "my-projects/.cache/Sub/r.txt");
    for (const uint8_t drive : {1, 2, 4}) {
      const DosResult<std::string> other = dos.current_directory(drive);
      ASSERT_FALSE(other.ok());
      EXPECT_EQ(other.failure(), dos_failure(dos_error::kInvalidDrive));
    }
  }
  {
    // A name of dots only has nothing left for a basis.
    InDirectory here(tree.host("..."));
    const DosResult<std::string> dots = dos.current_directory(0);
    ASSERT_TRUE(dots.ok());
    EXPECT_EQ(dots.value(), below_tmp + "\\~1");
  }
  {
    InDirectory here("/");
    const DosResult<std::string> root = dos.current_directory(0);
    ASSERT_TRUE(root.ok());
    EXPECT_EQ(root.value(), "");
  }
  {
    InDirectory here(tree.host("gone"));
    ASSERT_EQ(::rmdir(tree.host("gone").c_str()), 0);
    const DosResult<std::string> removed = dos.current_directory(0);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.failure(), dos_failure(dos_error::kInvalidDrive));
  }
}

}  // namespace
}  // namespace verider
