// A typed 8.3 name looked up under its spellings in other cases, without
// reading the directory: the entry found is the one the whole listing gives
// the name, and the directory is read only where the lookups cannot tell.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "entry_oracle.h"
#include "platform/dos_names.h"
#include "platform/host/dos/host_names.h"
#include "platform/host/sys/directory_lookups.h"
#include "platform/short_names.h"
#include "process_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;

enum class Kind { file, directory, fifo, dead_link, hard_link_of_first };

struct Entry {
  std::string name;
  Kind kind = Kind::file;
};

void make(const testing::TempDir& tree, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    const std::string path = tree.host(entry.name);
    switch (entry.kind) {
      case Kind::file: tree.write(entry.name, "x"); break;
      case Kind::directory: fs::create_directory(path); break;
      case Kind::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
      case Kind::dead_link: fs::create_symlink("nowhere", path); break;
      case Kind::hard_link_of_first: fs::create_hard_link(tree.host(entries.front().name), path); break;
    }
  }
}

// Directories whose readings are counted.
struct Counted {
  explicit Counted(size_t probe_worth)
      : directories(host::LookupSettings{probe_worth,
                                         [this](const std::string& path, host::NameVisitor& visitor) {
                                           ++reads;
                                           return host::read_directory_names(path, visitor);
                                         }}) {}
  int reads = 0;
  host::Directories directories;
};

constexpr size_t kAlwaysProbe = 0;
constexpr size_t kNeverProbe = std::numeric_limits<size_t>::max();

std::string shown(const std::optional<DosEntry>& entry) {
  return entry ? entry->host_name + " " + entry->dos_name + (entry->alias ? " ~" : "") : "none";
}

struct ProbeCase {
  const char* what;
  std::vector<Entry> entries;
  std::vector<std::string> typed;  // besides every DOS name of the listing
  // Typed names that only a reading tells (an alias, or an entry that two
  // spellings reach); every other is found without reading.
  std::vector<std::string> read_for;
};

// Every typed name is found as the whole listing names it, looked up under
// its spellings or read; the lookups read the directory only for the names
// that need it.
void check(const ProbeCase& c) {
  SCOPED_TRACE(c.what);
  testing::TempDir tree;
  make(tree, c.entries);
  ASSERT_TRUE(host::LookupDirectory::open(tree.path().string()).value().names_exact())
      << "the test needs /tmp on a file system that compares names exactly";
  std::vector<std::string> names;
  for (const Entry& entry : c.entries) names.push_back(entry.name);
  const std::vector<DosEntry> whole = dos_entries(names);
  std::vector<std::string> typed = c.typed;
  for (const DosEntry& entry : whole) {
    typed.push_back(entry.dos_name);
    typed.push_back(lower_bytes(entry.dos_name));
    // Each entry is named as the listing names it, as the working
    // directory's components are.
    EXPECT_EQ(Counted(kAlwaysProbe).directories.dos_name_in(tree.path().string(), entry.host_name), entry.dos_name)
        << entry.host_name;
  }
  for (const std::string& name : typed) {
    SCOPED_TRACE(name);
    const DosEntry* expected = testing::find_entry(whole, name);
    const std::string want = shown(expected ? std::optional<DosEntry>(*expected) : std::nullopt);
    // By spellings, or read for the names that bear on it alone.
    for (const size_t worth : {kAlwaysProbe, kNeverProbe}) {
      Counted counted(worth);
      const auto found = counted.directories.find_host_entry(tree.path().string(), name);
      ASSERT_TRUE(found.ok());
      EXPECT_EQ(shown(found.value()), want) << (worth == kAlwaysProbe ? "by spellings" : "read");
      // Looked up again, the answer is kept.
      EXPECT_EQ(shown(counted.directories.find_host_entry(tree.path().string(), name).value()), want);
      if (worth == kAlwaysProbe) {
        const bool reads = std::find(c.read_for.begin(), c.read_for.end(), upper_bytes(name)) != c.read_for.end();
        EXPECT_EQ(counted.reads, reads ? 1 : 0);
      }
    }
  }
}

TEST(NameProbes, EverySetOfSpellingsOfANameIsFoundAsTheListingNamesIt) {
  // The 8 spellings of ab.c, in every combination: the first in byte order
  // holds AB.C, the others are AB~1.C, AB~2.C ... in byte order.
  const CaseSpellings spellings("AB.C");
  ASSERT_EQ(spellings.size(), 8u);
  for (unsigned set = 1; set < 256; ++set) {
    ProbeCase c{"", {}, {"AB.C", "Ab.c", "aB.C", "AB~9.C"}, {}};
    std::string what = "{";
    for (size_t i = 0; i < spellings.size(); ++i) {
      if ((set >> i) & 1) {
        c.entries.push_back({spellings[i]});
        what += " " + spellings[i];
      }
    }
    what += " }";
    c.what = what.c_str();
    for (int n = 1; n <= 9; ++n) c.read_for.push_back("AB~" + std::to_string(n) + ".C");
    check(c);
  }
}

TEST(NameProbes, EntriesOfEveryKindAndNamesOfEveryByte) {
  const ProbeCase cases[] = {
      {"digits only", {{"12345.678"}, {"1234.56"}}, {"12345.678", "1234.567", "123"}, {}},
      {"bytes from 80h up have no case for DOS",
       {{"\x82t\xe9.txt"}, {"\x82T\xe9.TXT"}, {"\x82T\xc9.TXT"}, {"\xe9t\xe9"}},
       {"\x82T\xE9.TXT", "\x82t\xe9.Txt", "\x82T\xC9.txt", "\xC9T\xC9", "\xE9T\xE9"},
       {"\x82T\xE9~1.TXT"}},
      {"a directory holds the name in capitals", {{"R.TXT", Kind::directory}, {"r.txt"}}, {"r.TXT"},
       {"R~1.TXT"}},
      {"a FIFO holds it before a file", {{"Data.txt", Kind::fifo}, {"data.txt"}}, {"DATA.TXT"}, {"DATA~1.TXT"}},
      {"a link to nowhere holds it", {{"LINK.TXT", Kind::dead_link}, {"link.txt"}}, {}, {"LINK~1.TXT"}},
      {"small letters after a directory in mixed case",
       {{"Sub", Kind::directory}, {"sub"}, {"SUB.X"}, {"sUB.x", Kind::fifo}}, {"SUB", "Sub.X"},
       {"SUB~1", "SUB~1.X"}},
      {"names with a tilde: real ones hold the name before any alias",
       {{"X~1"}, {"x~1", Kind::directory}, {"y~1"}, {"zedzedzedzed"}, {"ZEDZED~2"}},
       {"X~1", "x~1", "Y~1", "ZEDZED~3", "Q~1"},
       // Y~1 is held by y~1, found by reading as the one in capitals is not there.
       {"X~1~1", "Y~1", "ZEDZED~1", "ZEDZED~3", "Q~1"}},
      {"a hard link in capitals of the file in small letters: the directory tells them apart",
       {{"same.txt"}, {"SAME.TXT", Kind::hard_link_of_first}}, {}, {"SAME.TXT", "SAME~1.TXT"}},
      {"nothing of that name", {{"other.txt"}}, {"NOSUCH.TXT", "nosuch.txt", "A"}, {}},
  };
  for (const ProbeCase& c : cases) check(c);
}

TEST(NameProbes, ReadForTheNamesThatBearOnItALookupFindsWhatTheWholeListingNames) {
  // Each lookup reads the directory for the names that bear on it alone.
  // Names that meet each other: a group whose
  // numbers reach two digits beside one that shares five bytes of its
  // basis, real 8.3 names with a "~" in their way, 8.3 names in several
  // cases, names of devices and of dots.
  testing::TempDir tree;
  std::mt19937 random(5);
  std::set<std::string> names = {"REPORT.TXT", "Report.txt", "report.TXT", "Data.txt", "data.TXT", "MONTHL~2.TXT",
                                 "monthl~12.txt", "MONTH~11.TXT", "nul.txt", "...", ".hidden", "x~1", "X~1", "~1"};
  for (int i = 0; i < 40; ++i) {
    const std::string number = std::to_string(random() % 1000);
    names.insert((i % 3 == 0 ? "monthly-summary-" : i % 3 == 1 ? "monthly report " : "MONTHX-") + number + ".txt");
  }
  for (const std::string& name : names) tree.write(name, "x");
  const std::vector<DosEntry> whole = dos_entries(std::vector<std::string>(names.begin(), names.end()));
  std::vector<std::string> typed = {"MONTHL~1.TXT", "MONTH~99.TXT", "MONTHX~9.TXT", "NOSUCH.TXT", "~1", "~2", "*.TXT",
                                    "a..b", ""};
  for (const DosEntry& entry : whole) typed.push_back(lower_bytes(entry.dos_name));
  Counted counted(kNeverProbe);
  for (const std::string& name : typed) {
    SCOPED_TRACE(name);
    const DosEntry* expected = testing::find_entry(whole, name);
    const auto found = counted.directories.find_host_entry(tree.path().string(), name);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(shown(found.value()), shown(expected ? std::optional<DosEntry>(*expected) : std::nullopt));
  }
}

TEST(NameProbes, ReadingGivesEveryNameWhole) {
  // Names of every length a file system allows, and so of every place of
  // their end in the kernel's records.
  testing::TempDir tree;
  std::set<std::string> made;
  for (size_t length = 1; length <= 255; ++length) {
    std::string name;
    for (size_t i = 0; i < length; ++i) name += static_cast<char>('a' + (i + length) % 26);
    tree.write(name, "");
    made.insert(name);
  }
  struct Reading : host::NameVisitor {
    std::set<std::string> names;
    void begin() override { names.clear(); }
    void visit(std::string_view name) override { names.emplace(name); }
  } reading;
  ASSERT_TRUE(host::read_directory_names(tree.path().string(), reading).ok());
  EXPECT_EQ(reading.names, made);
}

TEST(NameProbes, TheDirectorysSizeDecidesBetweenLookupsAndReading) {
  // Spellings beyond the one in capitals are looked up only while the
  // directory's size holds 1 KB for each (the measured cost of a lookup):
  // a name of 4 letters (15 more spellings) is looked up in a directory of
  // 3,000 entries, one of 9 or 11 letters (511 or 2,047 more) is read for
  // there, and in a directory of three entries every name with letters but
  // in capitals is.
  testing::TempDir big;
  for (int i = 0; i < 3000; ++i) big.write("filler-" + std::to_string(100000 + i), "");
  big.write("r0000001.txt", "x");
  big.write("abcdefgh.ijk", "x");
  big.write("R0000002.TXT", "x");
  testing::TempDir small;
  small.write("r0000001.txt", "x");
  small.write("R0000002.TXT", "x");
  small.write("12345678.901", "x");
  struct SizeCase {
    const testing::TempDir& tree;
    std::string typed;
    std::string holder;
    int reads;
  };
  const SizeCase cases[] = {
      {big, "R0000001.TXT", "r0000001.txt", 0},  {big, "ABCDEFGH.IJK", "abcdefgh.ijk", 1},
      {big, "r0000002.txt", "R0000002.TXT", 0},  {big, "N0000001.TXT", "", 0},
      {big, "NOSUCH.TXT", "", 1},
      {small, "R0000001.TXT", "r0000001.txt", 1}, {small, "r0000002.txt", "R0000002.TXT", 0},
      {small, "12345678.901", "12345678.901", 0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.typed + " in " + c.tree.path().string());
    Counted counted(host::LookupSettings{}.probe_worth);
    const auto found = counted.directories.find_host_entry(c.tree.path().string(), c.typed);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value() ? found.value()->host_name : "", c.holder);
    EXPECT_EQ(counted.reads, c.reads);
  }
}

TEST(NameProbes, OnAFileSystemNotKnownToCompareNamesExactlyTheDirectoryIsRead) {
  // /proc is no file system whose lookups are known to be exact: even with
  // lookups as cheap as can be, the directory is read.
  ASSERT_FALSE(host::LookupDirectory::open("/proc/self").value().names_exact());
  Counted counted(kAlwaysProbe);
  const auto found = counted.directories.find_host_entry("/proc/self", "STATUS");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(shown(found.value()), "status STATUS");
  EXPECT_EQ(counted.reads, 1);
}

TEST(NameProbes, ANameMadeOrTakenMeanwhileIsLookedUpAgain) {
  // What the lookups found is kept until the run makes a name there or
  // finds one taken, as the create does.
  testing::TempDir tree;
  Counted counted(kAlwaysProbe);
  host::Directories& directories = counted.directories;
  const std::string path = tree.path().string();
  EXPECT_EQ(shown(directories.find_host_entry(path, "out.txt").value()), "none");
  tree.write("out.txt", "made by another");
  EXPECT_EQ(shown(directories.find_host_entry(path, "OUT.TXT").value()), "none");
  directories.forget(path);
  EXPECT_EQ(shown(directories.find_host_entry(path, "OUT.TXT").value()), "out.txt OUT.TXT");
  tree.write("OUT.TXT", "made by the run");
  directories.made(path, "OUT.TXT");
  EXPECT_EQ(shown(directories.find_host_entry(path, "out.txt").value()), "OUT.TXT OUT.TXT");
  EXPECT_EQ(counted.reads, 0);
}

}  // namespace
}  // namespace verider
