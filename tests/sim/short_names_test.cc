// The 8.3 names and NAME~N aliases that DOS sees for the entries of a
// directory, and the lookup of a typed name among them.

#include "platform/short_names.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dos_names.h"

namespace verider {
namespace {

struct NamingCase {
  const char* name;
  std::vector<std::string> files;
  std::vector<std::string> dirs;  // named by the same rule as files
  std::map<std::string, std::string> dos_names;  // every visible entry; the rest are invisible
};

TEST(ShortNames, EveryEntryOfADirectoryGetsOneDosName) {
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
    std::vector<std::string> names = c.files;
    names.insert(names.end(), c.dirs.begin(), c.dirs.end());
    std::map<std::string, std::string> seen;
    std::set<std::string> dos_names;
    std::string previous;
    for (const auto& entry : dos_entries(names)) {
      seen[entry.host_name] = entry.dos_name;
      EXPECT_EQ(entry.alias, entry.dos_name != upper_bytes(entry.host_name)) << entry.host_name;
      EXPECT_TRUE(dos_names.insert(entry.dos_name).second) << "one entry per DOS name: " << entry.dos_name;
      EXPECT_LT(previous, entry.host_name) << "listed in byte order";
      previous = entry.host_name;
    }
    EXPECT_EQ(seen, c.dos_names);
  }
}

TEST(ShortNames, ATypedComponentFindsTheEntryHoldingItsStoredForm) {
  const std::vector<DosEntry> entries =
      dos_entries({"REPORT.TXT", "Report.txt", "readme", "monthly-report-2026.txt", "nul.txt"});
  const struct {
    const char* typed;
    const char* host_name;  // empty: none
  } cases[] = {
      {"REPORT.TXT", "REPORT.TXT"}, {"report.txt", "REPORT.TXT"},   {"REPORT~1.TXT", "Report.txt"},
      {"readme.", "readme"},        {"README  . ", "readme"},       {"MONTHL~1.TXT", "monthly-report-2026.txt"},
      {"monthl~1.txtx", "monthly-report-2026.txt"},                 {"NUL~1.TXT", "nul.txt"},
      {"NUL.TXT", ""},              {"MONTHLY-REPORT-2026.TXT", ""}, {"REP*.TXT", ""},
      {"", ""},                     {".REPORT", ""},                {"A.B.C", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const DosEntry* found = find_entry(entries, c.typed);
    if (*c.host_name == '\0') {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->host_name, c.host_name);
    }
  }
}

TEST(ShortNames, TheFirstFreeAliasSkipsTheTakenOnes) {
  EXPECT_EQ(first_free_alias("monthly-report.txt", {}), "MONTHL~1.TXT");
  EXPECT_EQ(first_free_alias("monthly-report.txt", {"MONTHL~1.TXT", "MONTHL~2.TXT"}), "MONTHL~3.TXT");
  EXPECT_EQ(first_free_alias("cache", {"CACHE~2"}), "CACHE~1");
  EXPECT_EQ(first_free_alias("", {}), "~1");
}

}  // namespace
}  // namespace verider
