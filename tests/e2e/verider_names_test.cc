// verider-names against verider itself: every name it lists opens the entry
// listed beside it, relative and absolute, and it fails clearly where it
// cannot list.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "process_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using testing::run_process;
using testing::run_verider;
using testing::run_verider_names;
using testing::TempDir;

struct Listed {
  std::string dos_name;
  bool directory = false;
  std::string host_name;
};

struct Listing {
  std::string dos_path;
  std::vector<Listed> entries;
};

// The DOS name stands in columns 1-12, <DIR> in 14-18, the host name from 21 on.
Listing parse_listing(const std::string& output) {
  Listing listing;
  std::istringstream lines(output);
  std::getline(lines, listing.dos_path);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_GT(line.size(), 20u) << line;
    if (line.size() <= 20) continue;
    Listed entry;
    entry.dos_name = line.substr(0, 12);
    entry.dos_name.erase(entry.dos_name.find_last_not_of(' ') + 1);
    EXPECT_EQ(line[12], ' ') << line;
    const std::string mark = line.substr(13, 5);
    EXPECT_TRUE(mark == "<DIR>" || mark == "     ") << line;
    entry.directory = mark == "<DIR>";
    EXPECT_EQ(line.substr(18, 2), "  ") << line;
    entry.host_name = line.substr(20);
    listing.entries.push_back(entry);
  }
  return listing;
}

// Each file's summary names the file, so the echo tells which one verider opened.
std::string summary_naming(const std::string& host_path) { return "S U M M A R Y\r\n" + host_path + "\r\n"; }

void expect_opens(const fs::path& run_in, const std::string& typed, const std::string& summary) {
  const auto result = run_verider(run_in, {typed + ",NUL"});
  EXPECT_EQ(result.status, 0) << typed;
  EXPECT_EQ(result.output, summary) << typed;
}

// Every listed name, typed as it stands and behind the listed DOS path (which
// verider forms from where it runs), reaches the listed host entry: a file is
// opened, and a directory leads to the file inside it.
void expect_verider_agrees(const TempDir& tree, const std::string& relative, const Listing& listing) {
  const fs::path here = tree.path() / relative;
  for (const Listed& entry : listing.entries) {
    SCOPED_TRACE(entry.host_name);
    EXPECT_EQ(entry.directory, fs::is_directory(here / entry.host_name));
    const std::string typed = entry.directory ? entry.dos_name + "\\INNER.TXT" : entry.dos_name;
    fs::path host_path = fs::path(relative) / entry.host_name;
    if (entry.directory) host_path /= "inner.txt";
    const std::string summary = tree.read(host_path.string());
    expect_opens(here, typed, summary);
    expect_opens(here, listing.dos_path + "\\" + typed, summary);
  }
}

std::vector<std::string> host_names_of(const Listing& listing) {
  std::vector<std::string> out;
  for (const Listed& entry : listing.entries) out.push_back(entry.host_name);
  return out;
}

TEST(VeriderNames, EveryListedNameOpensItsEntry) {
  TempDir tree;
  const std::vector<std::string> files = {
      "monthly-report-2026.txt", "monthly-report-2027.txt", "monthl~1.txt",  // a real name the aliases skip
      "readme.txt",              "REPORT.TXT",              "Report.txt",   "report.txt",
      "aux.txt",                 "con",                     "nul.log",      "Com1",
      "a\xC3\xA9\xC3\xA9\xC3\xA9-rapport.txt",
  };
  const std::vector<std::string> directories = {"sub", "Sub", "my projects", ".cache", "..."};
  for (const std::string& name : files) tree.write(name, summary_naming(name));
  for (const std::string& name : directories) {
    fs::create_directory(tree.path() / name);
    tree.write(name + "/inner.txt", summary_naming(name + "/inner.txt"));
  }
  tree.write(".cache/cache-notes.txt", summary_naming(".cache/cache-notes.txt"));
  tree.write(".profile", summary_naming(".profile"));
  fs::create_directory_symlink("sub", tree.path() / "link-to-sub");

  const auto here = run_verider_names(tree.path(), {});
  ASSERT_EQ(here.status, 0);
  EXPECT_EQ(run_verider_names("/", {tree.path().string()}).output, here.output);
  const Listing listing = parse_listing(here.output);
  EXPECT_EQ(listing.dos_path, "C:" + tree.dos_path());
  // Every visible entry once, in the byte order of the directory search.
  std::vector<std::string> visible = files;
  visible.insert(visible.end(), {"sub", "Sub", "my projects", "link-to-sub"});
  std::sort(visible.begin(), visible.end());
  EXPECT_EQ(host_names_of(listing), visible);
  expect_verider_agrees(tree, "", listing);

  // Inside hidden directories, which are named by aliases from the rest of
  // their names.
  for (const auto& [hidden, dos_name] : {std::pair{".cache", "CACHE~1"}, std::pair{"...", "~1"}}) {
    SCOPED_TRACE(hidden);
    const auto inside = run_verider_names(tree.path() / hidden, {});
    ASSERT_EQ(inside.status, 0);
    const Listing hidden_listing = parse_listing(inside.output);
    EXPECT_EQ(hidden_listing.dos_path, "C:" + tree.dos_path() + "\\" + dos_name);
    EXPECT_FALSE(hidden_listing.entries.empty());
    expect_verider_agrees(tree, hidden, hidden_listing);
  }
}

TEST(VeriderNames, ControlBytesOfHostNamesAreShownAsQuestionMarks) {
  TempDir tree;
  tree.write("tab\there.txt", summary_naming("tab\there.txt"));
  tree.write("line\nbreak", summary_naming("line\nbreak"));
  const auto result = run_verider_names(tree.path(), {});
  ASSERT_EQ(result.status, 0);
  const Listing listing = parse_listing(result.output);
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0].host_name, "line?break");
  EXPECT_EQ(listing.entries[1].host_name, "tab?here.txt");
  // Typed as listed, the DOS names open them.
  expect_opens(tree.path(), listing.entries[1].dos_name, summary_naming("tab\there.txt"));
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string output_start;  // empty: no output at all
  std::string message;       // on standard error; empty: none
  bool as_ordinary_user = false;
};

TEST(VeriderNames, HelpUsageAndDirectoriesItCannotList) {
  TempDir tree;
  tree.write("file.txt", "x");
  fs::create_directories(tree.path() / "-dash");
  fs::create_directories(tree.path() / "locked");
  // It may be entered but not read, by the ordinary user the test runs as.
  fs::permissions(tree.path() / "locked", fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_exec |
                                              fs::perms::others_exec);
  const std::string usage = "Usage: verider-names [DIR]\n";
  const std::string try_help = "\nTry 'verider-names --help'.\n";
  const UsageCase cases[] = {
      {"help", {"--help"}, 0, usage, ""},
      {"short help", {"-h"}, 0, usage, ""},
      {"help wins over a directory", {"file.txt", "--help"}, 0, usage, ""},
      {"the root", {"/"}, 0, "C:\\\n", ""},
      {"a directory named like an option", {"--", "-dash"}, 0, "C:" + tree.dos_path() + "\\-DASH\n", ""},
      {"two directories", {"a", "b"}, 2, "", "verider-names: only one directory can be listed" + try_help},
      {"unknown option", {"-x"}, 2, "", "verider-names: unknown option '-x'" + try_help},
      {"empty directory name", {""}, 2, "", "verider-names: the directory name is empty" + try_help},
      {"missing directory", {"missing"}, 2, "", "verider-names: cannot enter 'missing': No such file or directory\n"},
      {"a file", {"file.txt"}, 2, "", "verider-names: cannot enter 'file.txt': Not a directory\n"},
      {"a directory that may be entered but not read", {"locked"}, 2, "",
       "verider-names: cannot read directory 'locked': Permission denied\n", true},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run_verider_names(tree.path(), c.args, c.as_ordinary_user ? "65534" : "");
    EXPECT_EQ(result.status, c.status);
    if (c.output_start.empty()) {
      EXPECT_EQ(result.output, "");
    } else {
      EXPECT_EQ(result.output.substr(0, c.output_start.size()), c.output_start);
    }
    EXPECT_EQ(result.errors, c.message);
  }
  fs::permissions(tree.path() / "locked", fs::perms::owner_all);
  // A listing that cannot be written is no success.
  const auto closed = run_process(tree.path(), {"/bin/sh", "-c", "exec \"$0\" >&-", VERIDER_NAMES_BINARY});
  EXPECT_EQ(closed.status, 2);
  EXPECT_EQ(closed.errors, "verider-names: cannot write the listing\n");
}

}  // namespace
}  // namespace verider
