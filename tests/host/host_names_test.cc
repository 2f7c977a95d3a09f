// The DOS view of real host directories: 8.3 names and aliases, resolving
// typed DOS paths, and the current directory in DOS form.

#include "platform/host/host_names.h"

#include <gtest/gtest.h>

#include "process_support.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/dos_names.h"
#include "platform/host/host_dos.h"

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

struct NamingCase {
  const char* name;
  std::vector<std::string> files;
  std::vector<std::string> dirs;
  std::map<std::string, std::string> dos_names;  // every visible entry; the rest are invisible
};

TEST(HostNames, DosNamesOfHostEntries) {
  const NamingCase cases[] = {
      {"8.3 names are themselves in capitals",
       {"readme.txt", "Makefile", "A", "abcdefgh.ijk", "caf\xC3\xA9.txt", "x~1", "a b.c"},
       {"bin"},
       {{"readme.txt", "README.TXT"},
        {"Makefile", "MAKEFILE"},
        {"A", "A"},
        {"abcdefgh.ijk", "ABCDEFGH.IJK"},
        {"caf\xC3\xA9.txt", "CAF\xC3\xA9.TXT"},
        {"x~1", "X~1"},
        {"a b.c", "A B.C"},
        {"bin", "BIN"}}},
      {"long names get an alias",
       {"monthly-report-2026.txt"},
       {"my-projects"},
       {{"monthly-report-2026.txt", "MONTHL~1.TXT"}, {"my-projects", "MY-PRO~1"}}},
      {"a shared basis counts in byte order of the host names",
       {"monthly-summary.txt", "monthly-report-2026.txt", "monthly-report-2025.txt", "monthly-report-2026.doc"},
       {},
       {{"monthly-report-2025.txt", "MONTHL~1.TXT"},
        {"monthly-report-2026.txt", "MONTHL~2.TXT"},
        {"monthly-summary.txt", "MONTHL~3.TXT"},
        {"monthly-report-2026.doc", "MONTHL~1.DOC"}}},
      {"an alias never shadows a real 8.3 name",
       {"MONTHL~1.TXT", "monthl~2.txt", "monthly-report-2026.txt", "monthly-report-2027.txt"},
       {},
       {{"MONTHL~1.TXT", "MONTHL~1.TXT"},
        {"monthl~2.txt", "MONTHL~2.TXT"},
        {"monthly-report-2026.txt", "MONTHL~3.TXT"},
        {"monthly-report-2027.txt", "MONTHL~4.TXT"}}},
      {"blanks, dots and refused bytes",
       {"annual report 2026.txt", "x+y.txt", "report [final].doc", "archive.tar.gz", "page.html", "name.",
        "a .txt", "v1.0 notes", "semi;colon", "two..dots"},
       {},
       {{"annual report 2026.txt", "ANNUAL~1.TXT"},
        {"x+y.txt", "X_Y~1.TXT"},
        {"report [final].doc", "REPORT~1.DOC"},
        {"archive.tar.gz", "ARCHIV~1.GZ"},
        {"page.html", "PAGE~1.HTM"},
        {"name.", "NAME~1"},
        {"a .txt", "A~1.TXT"},
        {"v1.0 notes", "V1~1.0NO"},
        {"semi;colon", "SEMI_C~1"},
        {"two..dots", "TWO~1.DOT"}}},
      {"files named like DOS devices",
       {"aux.txt", "Con", "lpt1.log", "nul", "com9", "lpt4.txt"},
       {"prn"},
       {{"aux.txt", "AUX~1.TXT"}, {"Con", "CON~1"}, {"lpt1.log", "LPT1~1.LOG"}, {"nul", "NUL~1"},
        {"prn", "PRN~1"}, {"com9", "COM9"}, {"lpt4.txt", "LPT4.TXT"}}},
      {"dot files and dot directories are invisible and take no number",
       {".profile", ".secret.txt", "mozilla-data"},
       {".cache", ".mozilla", ".config.d"},
       {{"mozilla-data", "MOZILL~1"}}},
      {"names that differ only in case: capitals hold the name, the rest are numbered with the long names",
       {"REPORT.TXT", "Report.txt", "report.txt", "report-2026.txt", "Data.txt", "data.txt", "REPORT~2.TXT"},
       {"data.TXT"},
       {{"REPORT.TXT", "REPORT.TXT"},
        {"Report.txt", "REPORT~1.TXT"},
        {"report-2026.txt", "REPORT~3.TXT"},
        {"report.txt", "REPORT~4.TXT"},
        {"REPORT~2.TXT", "REPORT~2.TXT"},
        {"Data.txt", "DATA.TXT"},  // no spelling in capitals: the first in byte order
        {"data.TXT", "DATA~1.TXT"},
        {"data.txt", "DATA~2.TXT"}}},
      {"the tenth alias shortens the basis",
       {"longname-0.txt", "longname-1.txt", "longname-2.txt", "longname-3.txt", "longname-4.txt", "longname-5.txt",
        "longname-6.txt", "longname-7.txt", "longname-8.txt", "longname-9.txt"},
       {},
       {{"longname-0.txt", "LONGNA~1.TXT"},
        {"longname-1.txt", "LONGNA~2.TXT"},
        {"longname-2.txt", "LONGNA~3.TXT"},
        {"longname-3.txt", "LONGNA~4.TXT"},
        {"longname-4.txt", "LONGNA~5.TXT"},
        {"longname-5.txt", "LONGNA~6.TXT"},
        {"longname-6.txt", "LONGNA~7.TXT"},
        {"longname-7.txt", "LONGNA~8.TXT"},
        {"longname-8.txt", "LONGNA~9.TXT"},
        {"longname-9.txt", "LONGN~10.TXT"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tree;
    for (const auto& f : c.files) tree.write(f, "x");
    for (const auto& d : c.dirs) fs::create_directories(tree.host(d));
    const auto listing = host::read_directory(tree.path());
    ASSERT_TRUE(listing.ok());
    std::map<std::string, std::string> seen;
    std::set<std::string> dos_names;
    std::string previous;
    for (const auto& entry : listing.value()) {
      seen[entry.host_name] = entry.dos_name;
      EXPECT_EQ(entry.alias, entry.dos_name != upper_bytes(entry.host_name)) << entry.host_name;
      EXPECT_TRUE(dos_names.insert(entry.dos_name).second) << "one entry per DOS name: " << entry.dos_name;
      EXPECT_LT(previous, entry.host_name) << "listed in byte order";
      previous = entry.host_name;
    }
    EXPECT_EQ(seen, c.dos_names);
  }
}

// A listing as host name, DOS name and alias mark, for comparing listings.
std::vector<std::string> shown(const std::vector<host::DosEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.host_name + " " + entry.dos_name + (entry.alias ? " ~" : ""));
  return out;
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
    const auto fresh = host::read_directory(tree.path());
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

TEST(HostNames, ARunSeesEveryNameAsAFreshLookupWould) {
  // One HostDos makes the summary files and then looks names up through its
  // kept listings; a new one, listing afresh, must find the same.
  testing::TempDir tree;
  for (const auto& name : {"monthly-report-a.txt", "monthly-report-b.txt", "Summary.kpx", "SUMMARY.KPX", "r.txt"}) {
    tree.write(name, "x");
  }
  HostDos dos({}, {});
  for (const std::string made : {"NEW.TXT", "MONTHL~3.TXT", "SUMMARY.KPX"}) {
    const DosResult<Handle> h = dos.create(tree.dos(made), 0);
    ASSERT_TRUE(h.ok()) << made;
    EXPECT_TRUE(dos.close(h.value()).ok());
  }
  HostDos fresh({}, {});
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
  HostDos dos{{}, {}};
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
  HostDos dos{{}, {}};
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
