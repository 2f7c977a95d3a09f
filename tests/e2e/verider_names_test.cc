// verider-names against verider itself: every name it lists opens the entry
// listed beside it, relative and absolute, or carries the mark that tells why
// not; every DOS path it prints for a host path leads verider to that file;
// and it fails clearly where it cannot list or name.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_routine.h"
#include "platform/dos_names.h"
#include "process_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using testing::run_process;
using testing::run_verider;
using testing::run_verider_names;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct Listed {
  std::string dos_name;
  std::string mark;
  bool directory = false;
  std::string host_name;
};

const std::set<std::string> kMarks = {"", "<DIR>", "<PATH>", "<DEEP>", "<FIFO>", "<SOCK>", "<DEV>", "<LINK>"};

struct Listing {
  std::string dos_path;
  std::vector<Listed> entries;
};

// The DOS name stands in columns 1-12, the mark (<DIR> and the marks of
// entries that do not open as listed) in 14-19, the host name from 21 on.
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
    entry.mark = line.substr(13, 6);
    entry.mark.erase(entry.mark.find_last_not_of(' ') + 1);
    EXPECT_TRUE(kMarks.count(entry.mark) == 1) << line;
    entry.directory = entry.mark == "<DIR>";
    EXPECT_EQ(line[19], ' ') << line;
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

// verider-names --dos-path, run in `run_in`.
testing::ProcessResult run_dos_path(const fs::path& run_in, const std::vector<std::string>& host_paths,
                                    const std::string& as_user = "") {
  std::vector<std::string> args{"--dos-path"};
  args.insert(args.end(), host_paths.begin(), host_paths.end());
  return run_verider_names(run_in, args, as_user);
}

// The lines it prints when every path has a DOS path.
std::vector<std::string> dos_paths(const fs::path& run_in, const std::vector<std::string>& host_paths) {
  const auto result = run_dos_path(run_in, host_paths);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  std::vector<std::string> out;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

// Every listed entry does what its mark tells, run where it was listed: one
// without a mark is a file that its DOS name opens, typed as it stands and
// behind the listed DOS path; a <DIR> leads to `inner` inside it. An entry
// marked as one that does not open as listed does not: a name typed with a
// blank in front (<PATH>) loses the blank and reaches another file or none,
// and is reached behind ".\"; one too deep is a "Bad file name"; a FIFO, a
// socket, a device or a link to nothing is no report. A DOS name shown with
// a '?' holds a byte that cannot be shown: --dos-path gives it to verider.
void expect_verider_agrees(const fs::path& here, const Listing& listing, const std::string& inner = "inner.txt") {
  for (const Listed& entry : listing.entries) {
    SCOPED_TRACE(entry.host_name);
    const fs::path host_path = here / entry.host_name;
    std::error_code error;  // a link to itself cannot be followed
    const bool directory = fs::is_directory(host_path, error);
    const std::string below = directory ? "\\" + upper_bytes(inner) : "";
    // A FIFO would hold up the read.
    const fs::path summarised = directory ? host_path / inner : host_path;
    const std::string summary = fs::is_regular_file(summarised, error) ? read_file(summarised) : "";
    if (entry.mark.empty() || entry.mark == "<DIR>") {
      EXPECT_EQ(entry.directory, directory);
      if (entry.dos_name.find('?') != std::string::npos) {
        const std::vector<std::string> paths = dos_paths(here, {entry.host_name});
        ASSERT_EQ(paths.size(), 1u);
        expect_opens(here, paths[0] + below, summary);
        continue;
      }
      expect_opens(here, entry.dos_name + below, summary);
      const std::string absolute = listing.dos_path + "\\" + entry.dos_name + below;
      if (absolute.size() + 4 <= kMaxCommandTail) expect_opens(here, absolute, summary);
    } else if (entry.mark == "<PATH>") {
      ASSERT_EQ(entry.dos_name.front(), ' ');
      const auto typed = run_verider(here, {entry.dos_name + below + ",NUL"});
      EXPECT_NE(typed.output, summary);
      expect_opens(here, ".\\" + entry.dos_name + below, summary);
    } else if (entry.mark == "<DEEP>") {
      const auto typed = run_verider(here, {entry.dos_name + (directory ? "\\X" : "") + ",NUL"});
      EXPECT_EQ(typed.status, 255);
      EXPECT_NE(typed.output.find("Bad file name"), std::string::npos) << typed.output;
    } else {
      EXPECT_FALSE(fs::is_regular_file(host_path, error) || directory);
      EXPECT_EQ(run_verider(here, {entry.dos_name + ",NUL"}).status, 1);
    }
  }
}

std::vector<std::string> host_names_of(const Listing& listing) {
  std::vector<std::string> out;
  for (const Listed& entry : listing.entries) out.push_back(entry.host_name);
  return out;
}

std::map<std::string, std::string> marks_of(const Listing& listing) {
  std::map<std::string, std::string> out;
  for (const Listed& entry : listing.entries) out[entry.host_name] = entry.mark;
  return out;
}

TEST(VeriderNames, EveryListedNameOpensItsEntry) {
  TempDir tree;
  const std::vector<std::string> files = {
      "monthly-report-2026.txt", "monthly-report-2027.txt", "monthl~1.txt",  // a real name the aliases skip
      "readme.txt",              "REPORT.TXT",              "Report.txt",   "report.txt",
      "aux.txt",                 "con",                     "nul.log",      "Com1",
      "a\xC3\xA9\xC3\xA9\xC3\xA9-rapport.txt",
      " lead.txt",               "lead.txt",  // typed as listed, the first would open the second
  };
  const std::vector<std::string> directories = {"sub", "Sub", " sub", "my projects", ".cache", "..."};
  for (const std::string& name : files) tree.write(name, summary_naming(name));
  for (const std::string& name : directories) {
    fs::create_directory(tree.path() / name);
    tree.write(name + "/inner.txt", summary_naming(name + "/inner.txt"));
  }
  tree.write(".cache/cache-notes.txt", summary_naming(".cache/cache-notes.txt"));
  tree.write(".profile", summary_naming(".profile"));
  fs::create_directory_symlink("sub", tree.path() / "link-to-sub");
  // Entries that are no files for verider, each with its mark.
  ASSERT_EQ(::mkfifo(tree.host("pipe.txt").c_str(), 0666), 0);
  fs::create_symlink("pipe.txt", tree.path() / "fifo-link");
  EXPECT_TRUE(testing::make_socket(tree.path() / "sock"));
  fs::create_symlink("/dev/null", tree.path() / "null-link");
  fs::create_symlink("nowhere", tree.path() / "dead.txt");
  fs::create_symlink("loop", tree.path() / "loop");
  const std::map<std::string, std::string> marked = {
      {" lead.txt", "<PATH>"}, {" sub", "<PATH>"},  {"sub", "<DIR>"},      {"Sub", "<DIR>"},
      {"my projects", "<DIR>"}, {"link-to-sub", "<DIR>"}, {"pipe.txt", "<FIFO>"}, {"fifo-link", "<FIFO>"},
      {"sock", "<SOCK>"},       {"null-link", "<DEV>"},   {"dead.txt", "<LINK>"}, {"loop", "<LINK>"},
  };

  const auto here = run_verider_names(tree.path(), {});
  ASSERT_EQ(here.status, 0);
  EXPECT_EQ(run_verider_names("/", {tree.path().string()}).output, here.output);
  const Listing listing = parse_listing(here.output);
  EXPECT_EQ(listing.dos_path, "C:" + tree.dos_path());
  // Every visible entry once, in the byte order of the directory search.
  std::vector<std::string> visible = files;
  for (const auto& [name, mark] : marked) {
    if (std::find(visible.begin(), visible.end(), name) == visible.end()) visible.push_back(name);
  }
  std::sort(visible.begin(), visible.end());
  EXPECT_EQ(host_names_of(listing), visible);
  for (const auto& [name, mark] : marks_of(listing)) {
    EXPECT_EQ(mark, marked.count(name) == 1 ? marked.at(name) : "") << name;
  }
  expect_verider_agrees(tree.path(), listing);

  // Inside hidden directories, which are named by aliases from the rest of
  // their names.
  for (const auto& [hidden, dos_name] : {std::pair{".cache", "CACHE~1"}, std::pair{"...", "~1"}}) {
    SCOPED_TRACE(hidden);
    const auto inside = run_verider_names(tree.path() / hidden, {});
    ASSERT_EQ(inside.status, 0);
    const Listing hidden_listing = parse_listing(inside.output);
    EXPECT_EQ(hidden_listing.dos_path, "C:" + tree.dos_path() + "\\" + dos_name);
    EXPECT_FALSE(hidden_listing.entries.empty());
    expect_verider_agrees(tree.path() / hidden, hidden_listing);
  }
}

// Directories nested until the full DOS path of `levels` of them, in the
// temporary directory C:\TMP\VRxxxxxx (15 bytes), is 15 + 9 x levels bytes.
fs::path nested(const TempDir& tree, int levels) {
  fs::path out = tree.path();
  for (int i = 0; i < levels; ++i) out /= "d1234567";
  fs::create_directories(out);
  return out;
}

TEST(VeriderNames, EntriesTooDeepForVeriderAreMarked) {
  TempDir tree;
  // C:\TMP\VRxxxxxx and 12 levels: 123 bytes, room for 6 more.
  const fs::path deep = nested(tree, 12);
  const std::map<std::string, std::string> files = {
      {"a", ""},              // 125 bytes
      {"abcde", ""},          // 129: the most verider takes
      {"abcdef", "<DEEP>"},   // 130
      {"abcdefgh.txt", "<DEEP>"},
  };
  for (const auto& [name, mark] : files) write_file(deep / name, summary_naming(name));
  // A directory has room when a file of one byte can be named inside it.
  const std::map<std::string, std::string> directories = {
      {"s", "<DIR>"},       // S\X: 127
      {"sub", "<DIR>"},     // SUB\X: 129
      {"subd", "<DEEP>"},   // SUBD\X: 130
  };
  for (const auto& [name, mark] : directories) {
    fs::create_directory(deep / name);
    write_file(deep / name / "x", summary_naming(name + "/x"));
  }
  const auto listed = run_verider_names(deep, {});
  ASSERT_EQ(listed.status, 0);
  const Listing listing = parse_listing(listed.output);
  std::map<std::string, std::string> expected = files;
  expected.insert(directories.begin(), directories.end());
  EXPECT_EQ(marks_of(listing), expected);
  expect_verider_agrees(deep, listing, "x");

  // Below a directory whose DOS path is already too long, nothing opens.
  const fs::path deeper = deep / "subd";
  const auto below = run_verider_names(deeper, {});
  ASSERT_EQ(below.status, 0);
  const Listing below_listing = parse_listing(below.output);
  EXPECT_EQ(marks_of(below_listing), (std::map<std::string, std::string>{{"x", "<DEEP>"}}));
  expect_verider_agrees(deeper, below_listing, "x");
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

struct ShownCase {
  const char* name;
  std::string host_name;
  std::string shown;  // in the host name column
};

TEST(VeriderNames, ListingShowsOnlyPrintableUtf8AndDosPathsGiveTheBytes) {
  TempDir tree;
  const ShownCase cases[] = {
      {"C1 control (CSI)", "c1-\xC2\x9B[31m.txt", "c1-??[31m.txt"},
      {"lone CSI byte", "raw-\x9B[31m.txt", "raw-?[31m.txt"},
      {"DEL", "del-\x7F.txt", "del-?.txt"},
      {"right-to-left override", "bidi-\xE2\x80\xAEtxt.exe", "bidi-???txt.exe"},
      {"left-to-right mark", "lrm-\xE2\x80\x8E.txt", "lrm-???.txt"},
      {"Arabic letter mark", "alm-\xD8\x9C.txt", "alm-??.txt"},
      {"first isolate", "fsi-\xE2\x81\xA8.txt", "fsi-???.txt"},
      {"zero width space", "zw-\xE2\x80\x8B.txt", "zw-???.txt"},
      {"byte order mark", "bom-\xEF\xBB\xBF.txt", "bom-???.txt"},
      {"line separator", "ls-\xE2\x80\xA8.txt", "ls-???.txt"},
      {"overlong slash", "overlong-\xC0\xAF.txt", "overlong-??.txt"},
      {"surrogate", "surrogate-\xED\xA0\x80.txt", "surrogate-???.txt"},
      {"cut character", "cut-\xE2\x80.txt", "cut-??.txt"},
      {"beyond U+10FFFF", "big-\xF4\x90\x80\x80.txt", "big-????.txt"},
      {"Latin-1 byte", "caf\xE9.txt", "caf?.txt"},
      {"printable UTF-8", "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x93\x84.txt",
       "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x93\x84.txt"},
  };
  std::vector<std::string> host_names;
  for (const ShownCase& c : cases) {
    tree.write(c.host_name, summary_naming(c.host_name));
    host_names.push_back(c.host_name);
  }
  const auto result = run_verider_names(tree.path(), {});
  ASSERT_EQ(result.status, 0);
  const Listing listing = parse_listing(result.output);
  std::map<std::string, Listed> by_shown;
  for (const Listed& entry : listing.entries) by_shown[entry.host_name] = entry;
  for (const ShownCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(by_shown.count(c.shown), 1u);
  }
  // The DOS name column too: CAF\xE9.TXT is an 8.3 name of its own.
  EXPECT_EQ(by_shown["caf?.txt"].dos_name, "CAF?.TXT");
  for (const std::string_view never : {"\x9B", "\x7F", "\xE2\x80\xAE", "\xE9", "\xC2\x9B"}) {
    EXPECT_EQ(result.output.find(never), std::string::npos);
  }

  // For scripts the DOS path keeps its bytes, and verider takes it.
  const std::vector<std::string> paths = dos_paths(tree.path(), host_names);
  ASSERT_EQ(paths.size(), host_names.size());
  EXPECT_EQ(paths[std::size(cases) - 2], "CAF\xE9.TXT");
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    expect_opens(tree.path(), paths[i], summary_naming(host_names[i]));
  }
}

// A tree of the names verider sees through aliases, with the entries that
// have no DOS path beside them.
class DosPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string name :
         {"monthly-report-2026.txt", "monthly-report-2027.txt", "REPORT.TXT", "Report.txt", "report.txt",
          "aux.txt", "con", "nul.log", "a\xC3\xA9\xC3\xA9\xC3\xA9-rapport.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt",
          " lead.txt", "lead.txt", "x.txt", "sub/inner.txt", "Sub/inner.txt", "my projects/inner.txt",
          "my projects/x.txt", "my projects/deeper dir/notes file.txt", ".cache/notes.txt", ".profile"}) {
      fs::create_directories((tree.path() / name).parent_path());
      tree.write(name, summary_naming(name));
    }
    fs::create_directory_symlink("my projects/deeper dir", tree.path() / "jump");
    fs::create_symlink("monthly-report-2026.txt", tree.path() / "latest.txt");
    ASSERT_EQ(::mkfifo(tree.host("pipe.txt").c_str(), 0666), 0);
    EXPECT_TRUE(testing::make_socket(tree.path() / "sock"));
    fs::create_symlink("nowhere", tree.path() / "dead.txt");
    // C:\TMP\VRxxxxxx and 12 levels: 123 bytes.
    deep = nested(tree, 12);
    write_file(deep / "abcde", summary_naming("abcde"));    // 129 bytes in full
    write_file(deep / "abcdef", summary_naming("abcdef"));  // 130
  }

  // The file each printed path leads verider to, run where the paths were
  // printed; a directory leads to `inner` inside it.
  void expect_paths_open(const fs::path& run_in, const std::vector<std::pair<std::string, std::string>>& cases) {
    std::vector<std::string> host_paths;
    for (const auto& [host_path, file] : cases) host_paths.push_back(host_path);
    const std::vector<std::string> paths = dos_paths(run_in, host_paths);
    ASSERT_EQ(paths.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      const auto& [host_path, file] = cases[i];
      SCOPED_TRACE(host_path + " as " + paths[i]);
      const fs::path opened = tree.path() / file;
      const bool directory = fs::is_directory(run_in / host_path);
      expect_opens(run_in, directory ? paths[i] + "\\INNER.TXT" : paths[i], read_file(opened));
    }
  }

  TempDir tree;
  fs::path deep;
};

TEST_F(DosPaths, EveryPrintedPathLeadsVeriderToThatFile) {
  const std::string deep_relative = fs::relative(deep, tree.path()).string();
  expect_paths_open(tree.path(), {
      {"monthly-report-2027.txt", "monthly-report-2027.txt"},
      {"./Report.txt", "Report.txt"},
      {"report.txt", "report.txt"},
      {"REPORT.TXT", "REPORT.TXT"},
      {"aux.txt", "aux.txt"},
      {"con", "con"},
      {"nul.log", "nul.log"},
      {"a\xC3\xA9\xC3\xA9\xC3\xA9-rapport.txt", "a\xC3\xA9\xC3\xA9\xC3\xA9-rapport.txt"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt"},
      {" lead.txt", " lead.txt"},  // absolute: a command line drops a leading blank
      {"Sub/inner.txt", "Sub/inner.txt"},
      {"my projects/deeper dir/notes file.txt", "my projects/deeper dir/notes file.txt"},
      {"latest.txt", "latest.txt"},
      // Through a link, ".." is the parent of the directory it leads to.
      {"jump/../x.txt", "my projects/x.txt"},
      {"jump/notes file.txt", "my projects/deeper dir/notes file.txt"},
      {tree.host("monthly-report-2026.txt"), "monthly-report-2026.txt"},
      {deep_relative + "/abcde", deep_relative + "/abcde"},
      // 129 bytes in full: its absolute form cannot be typed, its relative one can.
      {(deep / "abcde").string(), deep_relative + "/abcde"},
      {"sub", "sub/inner.txt"},
      {"my projects/", "my projects/inner.txt"},
  });
  // Relative to a working directory inside the tree, also one that a
  // hidden directory holds.
  tree.write("inner.txt", summary_naming("inner.txt"));
  expect_paths_open(tree.path() / "sub", {
      {"inner.txt", "sub/inner.txt"},
      {"../Sub/inner.txt", "Sub/inner.txt"},
      {"..", "inner.txt"},
      {".", "sub/inner.txt"},
      {tree.host("sub/inner.txt"), "sub/inner.txt"},
  });
  expect_paths_open(tree.path() / ".cache", {
      {"notes.txt", ".cache/notes.txt"},
      {tree.host(".cache/notes.txt"), ".cache/notes.txt"},
      {"../x.txt", "x.txt"},
  });
  // The forms: relative for a relative path, absolute for an absolute one.
  EXPECT_EQ(dos_paths(tree.path(), {"my projects/x.txt", tree.host("x.txt"), " lead.txt", "sub/.."}),
            (std::vector<std::string>{"MYPROJ~1\\X.TXT", "C:" + tree.dos_path() + "\\X.TXT",
                                      "C:" + tree.dos_path() + "\\ LEAD.TXT", "."}));
}

TEST_F(DosPaths, PathsWithoutOneAreToldAndTheOthersPrinted) {
  const struct {
    std::string host_path;
    std::string reason;  // empty: it has a DOS path
  } cases[] = {
      {"x.txt", ""},
      {".profile", "hidden"},
      {".cache/notes.txt", "hidden"},
      {"pipe.txt", "FIFO"},
      {"sock", "socket"},
      {"/dev/null", "device"},
      {"dead.txt", "link"},
      {"missing.txt", "No such file or directory"},
      {"", "No such file or directory"},
      {fs::relative(deep, tree.path()).string() + "/abcdef", "129 bytes"},
      {"l\xE2\x80\xAEong\x9B.txt", "No such file or directory"},
      {"REPORT.TXT", ""},
  };
  std::vector<std::string> host_paths;
  for (const auto& c : cases) host_paths.push_back(c.host_path);
  const auto result = run_dos_path(tree.path(), host_paths);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "X.TXT\nREPORT.TXT\n");
  std::istringstream messages(result.errors);
  for (const auto& c : cases) {
    if (c.reason.empty()) continue;
    SCOPED_TRACE(c.host_path);
    std::string line;
    ASSERT_TRUE(std::getline(messages, line));
    EXPECT_TRUE(line.starts_with("verider-names: no DOS path for '")) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
  }
  std::string rest;
  EXPECT_FALSE(std::getline(messages, rest)) << rest;
  // The names in the messages reach the terminal as printable UTF-8 only.
  EXPECT_NE(result.errors.find("'l???ong?.txt'"), std::string::npos) << result.errors;
}

// In a directory that may be entered but not read, verider finds a file by
// its 8.3 name and no other: run as an ordinary user.
TEST_F(DosPaths, ADirectoryThatCannotBeReadPassesOnlyShortNames) {
  constexpr fs::perms kEnterOnly = fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_exec |
                                   fs::perms::others_exec;
  fs::create_directory(tree.path() / "locked");
  tree.write("locked/short.txt", summary_naming("locked/short.txt"));
  tree.write("locked/a-long-name.txt", summary_naming("locked/a-long-name.txt"));
  fs::permissions(tree.path() / "locked", kEnterOnly);
  const auto result = run_dos_path(tree.path(), {"locked/short.txt", "locked/a-long-name.txt"}, testing::kOrdinaryUser);
  fs::permissions(tree.path() / "locked", fs::perms::owner_all);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "LOCKED\\SHORT.TXT\n");
  EXPECT_EQ(result.errors, "verider-names: no DOS path for 'locked/a-long-name.txt': directory '" +
                               tree.host("locked") + "' on its way cannot be read\n");
  fs::permissions(tree.path() / "locked", kEnterOnly);
  const auto opened = run_verider(tree.path(), {"LOCKED\\SHORT.TXT,NUL"}, testing::kOrdinaryUser);
  fs::permissions(tree.path() / "locked", fs::perms::owner_all);
  EXPECT_EQ(opened.output, summary_naming("locked/short.txt"));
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
  const std::string usage = "Usage: verider-names [DIR]\n       verider-names --dos-path PATH...\n";
  const std::string try_help = "\nTry 'verider-names --help'.\n";
  const UsageCase cases[] = {
      {"help", {"--help"}, 0, usage, ""},
      {"short help", {"-h"}, 0, usage, ""},
      {"help wins over a directory", {"file.txt", "--help"}, 0, usage, ""},
      {"the root", {"/"}, 0, "C:\\\n", ""},
      {"a directory named like an option", {"--", "-dash"}, 0, "C:" + tree.dos_path() + "\\-DASH\n", ""},
      {"two directories", {"a", "b"}, 2, "", "verider-names: only one directory can be listed" + try_help},
      {"--dos-path without a path", {"--dos-path"}, 2, "", "verider-names: --dos-path needs a PATH" + try_help},
      {"help wins over --dos-path", {"--dos-path", "-h"}, 0, usage, ""},
      {"a path named like an option", {"--dos-path", "--", "-dash"}, 0, "-DASH\n", ""},
      {"unknown option", {"-x"}, 2, "", "verider-names: unknown option '-x'" + try_help},
      {"empty directory name", {""}, 2, "", "verider-names: the directory name is empty" + try_help},
      {"missing directory", {"missing"}, 2, "", "verider-names: cannot enter 'missing': No such file or directory\n"},
      {"a file", {"file.txt"}, 2, "", "verider-names: cannot enter 'file.txt': Not a directory\n"},
      {"a directory that may be entered but not read", {"locked"}, 2, "",
       "verider-names: cannot read directory 'locked': Permission denied\n", true},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run_verider_names(tree.path(), c.args, c.as_ordinary_user ? testing::kOrdinaryUser : "");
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
  const auto closed = run_process(tree.path(), {"/bin/sh", "-c", "exec \"$0\" >&-", testing::verider_names_binary()});
  EXPECT_EQ(closed.status, 2);
  EXPECT_EQ(closed.errors, "verider-names: cannot write the listing\n");
}

// A loop over every report of a tree that nobody else writes meanwhile,
// naming both files to verider by the DOS paths --dos-path gives: each reads
// that very file.
TEST(VeriderNames, ADosPathLoopSummarisesEveryReport) {
  TempDir tree;
  const std::vector<std::string> reports = {
      "reports/monthly-report-2026.txt", "reports/2027/monthly-report-2027.txt", "reports/REPORT.txt",
      "reports/report.txt", "reports/ lead.txt", "reports/lead.txt", "reports/caf\xC3\xA9 notes.txt",
      "reports/old reports/aux.txt"};
  for (const std::string& report : reports) {
    fs::create_directories((tree.path() / report).parent_path());
    tree.write(report, "title\r\n" + summary_naming(report) + "\xC0\r\nafter\r\n");
  }
  const std::string loop =
      "find reports -name '*.txt' -print0 |\n"
      "while IFS= read -r -d '' report; do\n"
      "  summary=${report%.txt}.sum\n"
      "  : > \"$summary\"\n"
      "  in=$(verider-names --dos-path \"$report\") &&\n"
      "  out=$(verider-names --dos-path \"$summary\") &&\n"
      "  verider \"$in,$out\" > /dev/null ||\n"
      "  echo \"no summary of $report\" >&2\n"
      "done\n";
  const std::string path = fs::path(testing::verider_binary()).parent_path().string() + ":" +
                           fs::path(testing::verider_names_binary()).parent_path().string();
  const auto result = run_process(tree.path(), {"/bin/bash", "-c", "PATH=\"$0:$PATH\"\n" + loop, path});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  for (const std::string& report : reports) {
    SCOPED_TRACE(report);
    EXPECT_EQ(tree.read(report.substr(0, report.size() - 4) + ".sum"), summary_naming(report) + "\xC0\r\n");
  }
}

}  // namespace
}  // namespace verider
