// The 8.3 names and NAME~N aliases that DOS sees for the entries of a
// directory, and the lookup of a typed name among them.

#include "platform/short_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "entry_oracle.h"
#include "platform/dos_names.h"

namespace verider {
namespace {

// One row of the table below. The test hands files and dirs to dos_entries() as one list, so
// dos_names must name the visible entries of both; leaving out a hidden one is how a row demands
// that it stays invisible.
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
      // alias must be false where the DOS name is just the host name in capitals. Data.txt holding
      // DATA.TXT is no alias, while data.TXT, which gets DATA~1.TXT, is one.
      EXPECT_EQ(entry.alias, entry.dos_name != upper_bytes(entry.host_name)) << entry.host_name;
      EXPECT_TRUE(dos_names.insert(entry.dos_name).second) << "one entry per DOS name: " << entry.dos_name;
      // previous starts empty, which sorts before any name, so the first entry passes. The strict
      // comparison also fails when one host name is listed twice.
      EXPECT_LT(previous, entry.host_name) << "listed in byte order";
      previous = entry.host_name;
    }
    EXPECT_EQ(seen, c.dos_names);
  }
}

TEST(ShortNames, ATypedComponentFindsTheEntryHoldingItsStoredForm) {
  const std::vector<DosEntry> entries =
      dos_entries({"REPORT.TXT", "Report.txt", "readme", "monthly-report-2026.txt", "nul.txt"});
  // The typed text is brought to its stored form before the comparison: "README  . " loses its
  // blanks and dot, and the extension of "monthl~1.txtx" is cut to TXT. NUL.TXT finds nothing
  // although nul.txt is in the list, because that entry answers to NUL~1.TXT.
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
    const DosEntry* found = testing::find_entry(entries, c.typed);
    if (*c.host_name == '\0') {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->host_name, c.host_name);
    }
  }
}

// The count starts at 1 whatever else is taken: with CACHE~2 gone, CACHE~1 is still free. An empty
// name has an empty basis and so gives a bare ~1.
TEST(ShortNames, TheFirstFreeAliasSkipsTheTakenOnes) {
  EXPECT_EQ(first_free_alias("monthly-report.txt", {}), "MONTHL~1.TXT");
  EXPECT_EQ(first_free_alias("monthly-report.txt", {"MONTHL~1.TXT", "MONTHL~2.TXT"}), "MONTHL~3.TXT");
  EXPECT_EQ(first_free_alias("cache", {"CACHE~2"}), "CACHE~1");
  EXPECT_EQ(first_free_alias("", {}), "~1");
}

// A directory whose names meet each other in every way the rule knows: long
// names sharing a basis, bases that a long number cuts to the same bytes
// (ABCDEF and ABCDEG meet from ~10, ABCD and ABCE from ~100), real 8.3 names
// with a "~" in the way of aliases, 8.3 names in several cases, names of
// devices, names of dots and hidden names.
std::vector<std::string> meeting_names(std::mt19937& random) {
  // A number from 0 to count - 1. count must not be zero, since it is the divisor.
  const auto pick = [&random](size_t count) { return static_cast<size_t>(random() % count); };
  const std::string stems[] = {"abcdef", "abcdeg", "ABCDEh", "abcde", "abcd", "abce", "ab", "a", "x y", "."};
  const std::string extensions[] = {".txt", ".TXT", ".Txt", "", ".html", ".t", ".t.x"};
  const std::string tail_bytes = "abcxyz019-_+ .~";
  std::set<std::string> names;
  // Big groups whose numbers reach two and three digits, spelled so that
  // they interleave in byte order: ABCDEF meets ABCDEG from ~10 and ABCDXY
  // from ~100.
  const std::string spellings[] = {"abcdef-", "abc def-", "ABCDEF-", "abcdeg-", "ABCDEG-", "abcdxy-", "ab cdxy-"};
  // From 250 to 329 draws. Three of the seven spellings have the basis ABCDEF, as blanks drop out
  // of it, so about 250 * 3 / 7 = 107 names compete for that basis, enough to take its numbers to
  // three digits.
  const size_t big = 250 + pick(80);
  for (size_t i = 0; i < big; ++i) {
    names.insert(spellings[pick(std::size(spellings))] + std::to_string(pick(100000)) + ".txt");
  }
  const size_t scattered = 40 + pick(80);
  for (size_t i = 0; i < scattered; ++i) {
    std::string name = stems[pick(std::size(stems))];
    const size_t tail = pick(8);
    for (size_t j = 0; j < tail; ++j) name += tail_bytes[pick(tail_bytes.size())];
    if (pick(4) == 0) {
      // A real 8.3 name with a "~", where an alias of these bases could come.
      name = name.substr(0, 1 + pick(6)) + "~" + std::to_string(1 + pick(pick(2) == 0 ? 12 : 130));
    }
    name += extensions[pick(std::size(extensions))];
    if (pick(3) == 0) {
      // The same name in other cases.
      for (char& c : name) {
        if (pick(2) == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
      }
    }
    names.insert(name);
  }
  // Random draws may miss a case, so these go into the directory for every seed: spellings that
  // differ in case only, taken aliases with one, two and three digits, devices and hidden names.
  for (const char* name : {"ABCDEF.TXT", "abcdef.txt", "Abcdef.txt", "abcd.txt", "ABCDEF~1.TXT", "abcde~12.txt",
                           "ABCD~105.TXT", "Abcdeg~3.txt", "abcdeg~3.TXT", "nul.txt", "Con", "...", ".abcdef.txt",
                           "~1.TXT", "~"}) {
    names.insert(name);
  }
  // The stem "." with no tail and the empty extension makes ".", which is the directory itself and
  // no entry in it.
  names.erase(".");
  return {names.begin(), names.end()};
}

// The names to type: every DOS name in either case, its number moved a
// little and across the digits that cut a basis, and names of no entry.
std::vector<std::string> typed_names(const std::vector<DosEntry>& entries) {
  std::vector<std::string> out = {"ABCDEF~999.TXT", "ABCD~99.TXT", "ABCDE~1", "NUL.TXT", "A~0.TXT", "A~01.TXT",
                                  "~1", "~1.TXT", "X~.TXT", "REPORT.TXT", ""};
  for (const DosEntry& entry : entries) {
    out.push_back(entry.dos_name);
    out.push_back(lower_bytes(entry.dos_name));
    // A name without a dot gives npos, which min() turns into the length, so that the extension
    // below is empty and rfind() looks through the whole name.
    const size_t dot = std::min(entry.dos_name.find('.'), entry.dos_name.size());
    const size_t tilde = entry.dos_name.rfind('~', dot);
    if (tilde == std::string::npos) continue;
    const std::string prefix = entry.dos_name.substr(0, tilde);
    const std::string extension = entry.dos_name.substr(dot);
    // The leading "0" gives stoul() a digit where none follows the "~", as in the entry "~";
    // without it stoul() would throw.
    const unsigned long number = std::stoul("0" + entry.dos_name.substr(tilde + 1, dot - tilde - 1));
    // For number 0, number - 1 wraps to the largest unsigned long. It has more than 7 digits, so 7
    // - digits.size() wraps as well and substr() keeps the whole prefix: a typed name far too
    // long, which the lookups must cope with too.
    for (const unsigned long other : {number - 1, number + 1, number + 90}) {
      const std::string digits = std::to_string(other);
      // Cuts the prefix so that it, the "~" and the digits fill at most eight bytes: from
      // LONGNA~9.TXT, 9 + 1 gives LONGN~10.TXT and 9 + 90 gives LONGN~99.TXT.
      out.push_back(prefix.substr(0, 7 - digits.size()) + "~" + digits + extension);
    }
  }
  return out;
}

// For each seed, three ways to look up a typed name are held against each other:
// testing::find_entry() over the whole listing, find_dos_entry() over the kept names, and an
// EntryFinder fed one name at a time. The whole listing is the reference.
TEST(ShortNames, ALookupAmongTheNamesThatBearOnItFindsWhatTheWholeListingFinds) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const std::vector<std::string> names = meeting_names(random);
    HostNames kept;
    for (const std::string& name : names) kept.add(name);
    const std::vector<DosEntry> entries = dos_entries(names);
    // add() drops hidden names and dos_entries() leaves them out, so both must count the same
    // visible names.
    ASSERT_EQ(kept.size(), entries.size());
    // As a directory gives them: in no order.
    std::vector<std::string> as_read = names;
    std::shuffle(as_read.begin(), as_read.end(), random);
    for (const std::string& typed : typed_names(entries)) {
      SCOPED_TRACE(typed);
      const DosEntry* whole = testing::find_entry(entries, typed);
      // A finder serves a single typed name and must have seen the complete directory before
      // entry() is asked: a name that comes late can still take a number and move the aliases
      // after it.
      EntryFinder finder(typed);
      for (const std::string& name : as_read) finder.consider(name);
      for (const std::optional<DosEntry>& among : {find_dos_entry(kept, typed), finder.entry()}) {
        ASSERT_EQ(among.has_value(), whole != nullptr);
        if (whole != nullptr) {
          EXPECT_EQ(among->host_name, whole->host_name);
          EXPECT_EQ(among->dos_name, whole->dos_name);
          EXPECT_EQ(among->alias, whole->alias);
        }
      }
    }
    std::unordered_set<std::string> taken;
    for (const DosEntry& entry : entries) {
      EXPECT_EQ(dos_name_among(kept, entry.host_name), entry.dos_name) << entry.host_name;
      taken.insert(entry.dos_name);
    }
    // .abcdef.txt is in the directory, but hidden, so it has no DOS name; the others are names
    // that meeting_names() cannot make.
    for (const char* absent : {"abcdef-none.txt", "ABCDEF.TX", "zz", ".abcdef.txt", ""}) {
      EXPECT_EQ(dos_name_among(kept, absent), std::nullopt) << absent;
    }
    for (const char* rest : {"abcdef.txt", "abcd", "", "ABCDEF~1.TXT"}) {
      EXPECT_EQ(first_free_alias_among(kept, rest), first_free_alias(rest, taken)) << rest;
    }
  }
}

TEST(ShortNames, TheSpellingsOfANameComeInByteOrder) {
  const struct {
    const char* name;
    std::vector<std::string> spellings;
  } cases[] = {
      {"ab.c", {"AB.C", "AB.c", "Ab.C", "Ab.c", "aB.C", "aB.c", "ab.C", "ab.c"}},
      {"12345.678", {"12345.678"}},
      {"x~1", {"X~1", "x~1"}},
      {"\xe9t\x82", {"\xe9T\x82", "\xe9t\x82"}},  // bytes from 80h up have no case
  };
  // Capitals sort before small letters, so the first letter changes slowest. Three letters give 2
  // * 2 * 2 = 8 spellings, and bytes without case add none: 12345.678 has just one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CaseSpellings spellings(c.name);
    std::vector<std::string> all;
    for (size_t i = 0; i < spellings.size(); ++i) all.push_back(spellings[i]);
    EXPECT_EQ(all, c.spellings);
  }
  // Eleven letters: 2,048 spellings, each after the one before.
  const CaseSpellings most("abcdefgh.ijk");
  ASSERT_EQ(most.size(), 2048u);
  for (size_t i = 1; i < most.size(); ++i) ASSERT_LT(most[i - 1], most[i]) << i;
  // 2047 is eleven one bits, one for each letter, so the last spelling has them all small.
  EXPECT_EQ(most[2047], "abcdefgh.ijk");
}

TEST(ShortNames, TheSpellingInCapitalsHoldsAnEightThreeName) {
  EXPECT_EQ(holding_spelling("report.txt"), "REPORT.TXT");
  EXPECT_EQ(holding_spelling("REPORT  . "), "REPORT");
  EXPECT_EQ(holding_spelling("longfilename.text"), "LONGFILE.TEX");
  EXPECT_EQ(holding_spelling("monthl~1.txt"), "MONTHL~1.TXT");
  for (const char* none : {"nul.txt", "A.B.C", "*.TXT", "", ".profile"}) {
    EXPECT_EQ(holding_spelling(none), std::nullopt) << none;
  }
}

TEST(ShortNames, HostNamesKeepEveryVisibleNameInOrder) {
  HostNames kept;
  // A length kept in a single byte would turn 300 into 44.
  const std::string long_name(300, 'x');
  const std::vector<std::string> added = {"b", ".hidden", "a", long_name, ".", "..", "c.txt"};
  for (const std::string& name : added) kept.add(name);
  // Enough names to fill several blocks.
  for (int i = 0; i < 20000; ++i) kept.add("name-" + std::to_string(i));
  std::vector<std::string> seen;
  kept.each([&seen](std::string_view name) { seen.emplace_back(name); });
  // Of the seven names added first, the three that begin with a dot are dropped: 4 + 20000 remain.
  ASSERT_EQ(seen.size(), 20004u);
  EXPECT_EQ(kept.size(), 20004u);
  // The order kept is that of the add() calls, not byte order: "b" stays before "a".
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
            (std::vector<std::string>{"b", "a", long_name, "c.txt"}));
  EXPECT_EQ(seen.back(), "name-19999");
}

}  // namespace
}  // namespace verider
