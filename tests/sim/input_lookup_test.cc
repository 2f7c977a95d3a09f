/*
 * Checks how a typed file name becomes a full DOS path, and what the search for its first match
 * asks of DOS and returns. full_path_conversion gives the path and a wildcard flag or raises an
 * error; first_match applies the same name rules, then searches and returns the bare name found,
 * or an empty string. The machine records its calls, so a test clears them before the search whose
 * path it wants to see.
 */
#include "app/input_lookup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "files/full_path.h"
#include "rule_tables.h"
#include "runtime/errors.h"
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

using testing::raised;

// Drives A:, B: and C:, current drive C:, its current directory \WORK\SUB.
sim::SimMachine work_sub_machine() {
  sim::SimMachine machine;
  machine.set_current_directory('C', "WORK\\SUB");
  return machine;
}

// The path of the first directory search, which looks for normal files only.
std::optional<std::string> find_first_call(const sim::SimMachine& machine) {
  for (const sim::Call& call : machine.calls) {
    if (call.op != sim::Op::find_first) continue;
    EXPECT_EQ(call.mode, 0) << call.text();
    return call.path;
  }
  // No search was made at all, which is what a name refused by the conversion must lead to.
  return std::nullopt;
}

struct PathCase {
  std::string typed;
  std::string path;   // the full path, empty when an error is raised
  // Tells of a wildcard typed in the last part of the name, even one that is dropped from the
  // path: "NAME.TXT*" sets it, "*\X" does not.
  bool wildcard;
  std::string searched;  // what first_match asks DOS for, empty when it is the path
  uint16_t error;
};

// A ninth name byte with no dot before it starts the extension: "ABCDEFGHIJKL" becomes
// ABCDEFGH.IJK and the L is dropped. "ABCDEFGHI.TXT" is therefore refused, since its own dot would
// be a second one. Spaces count as name bytes, so "REPORT" with three spaces fills the eight
// places and puts the last space after the dot.
TEST(FullPathConversion, FollowsTheDosNameRules) {
  // Only ASCII letters are made upper case, so the byte E9 passes unchanged. ".." may not climb
  // above the root. A colon as second byte names a drive, and one that does not exist is
  // kDeviceUnavailable; a colon further on, as in "KYBD:", is a bad name.
  const PathCase cases[] = {
      {"", "C:\\WORK\\SUB\\", false, "C:\\WORK\\SUB\\*.*", 0},
      {"REPORT.TXT", "C:\\WORK\\SUB\\REPORT.TXT", false, "", 0},
      {"report.txt", "C:\\WORK\\SUB\\REPORT.TXT", false, "", 0},
      {"C:", "C:\\WORK\\SUB\\", false, "C:\\WORK\\SUB\\*.*", 0},
      {"C:\\", "C:\\", false, "C:\\*.*", 0},
      {"\\", "C:\\", false, "C:\\*.*", 0},
      {".", "C:\\WORK\\SUB\\", false, "C:\\WORK\\SUB\\*.*", 0},
      {"..", "C:\\WORK\\", false, "C:\\WORK\\*.*", 0},
      {"..\\X", "C:\\WORK\\X", false, "", 0},
      {"SUB\\.\\F", "C:\\WORK\\SUB\\SUB\\F", false, "", 0},
      {"SUB\\..\\..\\X", "C:\\WORK\\X", false, "", 0},
      {"a:x", "A:\\X", false, "", 0},
      {"ABCDEFGHIJKL", "C:\\WORK\\SUB\\ABCDEFGH.IJK", false, "", 0},
      {"NAME.TEXT", "C:\\WORK\\SUB\\NAME.TEX", false, "", 0},
      {"REPORT.TXT   ", "C:\\WORK\\SUB\\REPORT.TXT", false, "", 0},
      {"REPORT   ", "C:\\WORK\\SUB\\REPORT  . ", false, "", 0},
      {"SUB/FILE", "C:\\WORK\\SUB\\SUB/FILE", false, "", 0},
      {"*.TXT", "C:\\WORK\\SUB\\*.TXT", true, "", 0},
      {"F.", "C:\\WORK\\SUB\\F.", false, "", 0},
      {"NAME.TXT*", "C:\\WORK\\SUB\\NAME.TXT", true, "", 0},
      {"ABCDEFGH*", "C:\\WORK\\SUB\\ABCDEFGH.*", true, "", 0},
      {"*\\X", "C:\\WORK\\SUB\\*\\X", false, "", 0},
      {"\xE9t\xE9.txt", "C:\\WORK\\SUB\\\xE9T\xE9.TXT", false, "", 0},
      {"ABCDEFGHI.TXT", "", false, "", err::kBadFileName},
      {"NAME.TXT.BAK", "", false, "", err::kBadFileName},
      {"F..", "", false, "", err::kBadFileName},
      {"...", "", false, "", err::kBadFileName},
      {".X", "", false, "", err::kBadFileName},
      {"X,Y", "", false, "", err::kBadFileName},
      {"A<B", "", false, "", err::kBadFileName},
      {"\tREPORT", "", false, "", err::kBadFileName},
      {"C:\\..\\X", "", false, "", err::kBadFileName},
      {"KYBD:", "", false, "", err::kBadFileName},
      {"Q:X", "", false, "", err::kDeviceUnavailable},
      {"1:X", "", false, "", err::kDeviceUnavailable},
      {"@:X", "", false, "", err::kDeviceUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("typed: " + c.typed);
    sim::SimMachine machine = work_sub_machine();
    std::optional<FullPath> full;
    const auto error = raised([&] { full = full_path_conversion(machine, c.typed); });
    if (c.error != 0) {
      EXPECT_EQ(error, c.error);
      machine.calls.clear();
      // The search must give the same error as the conversion, and give it before DOS is asked.
      EXPECT_EQ(raised([&] { first_match(machine, c.typed); }), c.error);
      EXPECT_EQ(find_first_call(machine), std::nullopt);
      continue;
    }
    // Ends the test here on an unexpected error, because full would then be empty and must not be
    // read.
    ASSERT_EQ(error, std::nullopt);
    EXPECT_EQ(full->path, c.path);
    EXPECT_EQ(full->wildcard, c.wildcard);
    machine.calls.clear();
    (void)first_match(machine, c.typed);
    // A path that ends in a backslash names a directory, so the search adds *.* to it; other paths
    // go to DOS as they are.
    EXPECT_EQ(find_first_call(machine), c.searched.empty() ? c.path : c.searched);
  }
}

TEST(FullPathConversion, Limits129Bytes) {
  sim::SimMachine machine;  // current directory: the root, so the path starts "C:\"
  std::string fits;
  // "C:\" is 3 bytes, 57 times "A\" makes 117, and the 12 bytes of BBBBBBBB.EEE reach exactly 129.
  for (int i = 0; i < 57; ++i) fits += "A\\";
  fits += "BBBBBBBB.EEE";
  EXPECT_EQ(full_path_conversion(machine, fits).path.size(), 129u);
  // One more byte is refused, even one that would be dropped as extension overflow.
  EXPECT_EQ(raised([&] { full_path_conversion(machine, fits + "F"); }), err::kBadFileName);
  EXPECT_EQ(raised([&] { full_path_conversion(machine, fits + "\\"); }), err::kBadFileName);
  // A 9th name byte as the 129th byte would need a dot in front of it: 130 bytes.
  std::string nine;
  for (int i = 0; i < 57; ++i) nine += "A\\";
  nine += "AB\\BBBBBBBB";
  // 3 + 114 + 3 for "AB\" + 8 is 128, one byte under the limit.
  EXPECT_EQ(full_path_conversion(machine, nine).path.size(), 128u);
  EXPECT_EQ(raised([&] { full_path_conversion(machine, nine + "C"); }), err::kBadFileName);
}

TEST(FullPathConversion, CurrentDirectoryAndDriveFailures) {
  sim::SimMachine machine;
  machine.set_current_directory_unreadable('C');
  // A relative name needs the current directory, so the failure to read it shows here; the next
  // name starts at the root and converts without it.
  EXPECT_EQ(raised([&] { full_path_conversion(machine, "X"); }), err::kDeviceUnavailable);
  EXPECT_EQ(full_path_conversion(machine, "\\X").path, "C:\\X");
  machine.set_drive_not_ready('A');
  // Drive A: exists but is not ready, which has an error of its own, apart from that of a missing
  // drive.
  EXPECT_EQ(raised([&] { first_match(machine, "A:X"); }), err::kDiskNotReady);
}

// Some refusals mean only that nothing matches: their rows have error 0 and first_match returns an
// empty string. The others are raised.
TEST(FirstMatch, TurnsEveryRefusalOfDosIntoItsRule) {
  for (const rules::LookupRow& row : rules::kLookupRefusals) {
    SCOPED_TRACE(row.name);
    sim::SimMachine machine = work_sub_machine();
    // The file is there, so an empty result can come only from the refusal.
    machine.add_file("C:\\WORK\\SUB\\REPORT.TXT", "x");
    machine.fail(row.op, dos_failure(row.code));
    // When first_match raises an error the assignment never happens, and this text shows that.
    std::string found = "unchanged";
    EXPECT_EQ(raised([&] { found = first_match(machine, "report.txt"); }).value_or(0), row.error);
    EXPECT_EQ(found, row.error == 0 ? "" : "unchanged");
  }
}

// Read-only files count as normal; hidden files, system files and directories do not. "DIR" finds
// nothing because it is a directory, while "DIR\" looks inside it. "*" has no extension, so of the
// entries here it fits only the two directories, which are not reported.
TEST(FirstMatch, FindsNormalFilesOnly) {
  sim::SimMachine machine = work_sub_machine();
  machine.add_file("C:\\WORK\\SUB\\REPORT.TXT", "x");
  machine.add_file("C:\\WORK\\SUB\\READONLY.TXT", "x", attribute::kReadOnly);
  machine.add_file("C:\\WORK\\SUB\\HIDDEN.TXT", "x", attribute::kHidden);
  machine.add_file("C:\\WORK\\SUB\\SYSTEM.TXT", "x", attribute::kSystem);
  machine.add_directory("C:\\WORK\\SUB\\DIR");
  machine.add_directory("C:\\WORK\\SUB\\EMPTY");
  machine.add_file("C:\\WORK\\SUB\\DIR\\INNER.TXT", "x");
  const struct {
    const char* typed;
    const char* found;
  } cases[] = {
      {"report.txt", "REPORT.TXT"},
      {"READONLY.TXT", "READONLY.TXT"},
      {"HIDDEN.TXT", ""},
      {"SYSTEM.TXT", ""},
      {"DIR", ""},
      {"DIR\\", "INNER.TXT"},
      {"EMPTY\\", ""},
      {"*.TXT", "READONLY.TXT"},
      {"R?PORT.*", "REPORT.TXT"},
      {"*", ""},
      {"MISSING\\X", ""},
      {"", "READONLY.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // "*.TXT" gives READONLY.TXT although REPORT.TXT was added first, so the order of the add_file
    // calls does not decide the match.
    EXPECT_EQ(first_match(machine, c.typed), c.found);
  }
}

}  // namespace
}  // namespace verider
