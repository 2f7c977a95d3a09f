// The built binary on real files: summary file and standard output byte for
// byte, exit statuses, and every way of naming files that a user can type.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/main_routine.h"
#include "process_support.h"
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::failure_report;
using testing::not_found_report;
using testing::run_verider;
using testing::TempDir;


const std::string kReport =
    "Monthly report\r\n"
    "\tS U M M A R Y\r\n"
    "\xDA\xC4\xC4\xC4\xBF\r\n"
    "\xB3tab\there\xB3\r\n"
    "nul\0byte\r\n"s
    "lf\nonly\r\n"
    "cr line\r"
    "\xC0\xC4\xC4\xC4\xD9\r\n"
    "after the box\r\n";
const std::string kSummary =
    "\tS U M M A R Y\r\n"
    "\xDA\xC4\xC4\xC4\xBF\r\n"
    "\xB3tab\there\xB3\r\n"
    "nulbyte\r\n"
    "lf\nonly\r\n"
    "cr line\r\n"
    "\xC0\xC4\xC4\xC4\xD9\r\n";
// The echo on redirected standard output makes a LF inside a line CR LF.
const std::string kEcho =
    "\tS U M M A R Y\r\n"
    "\xDA\xC4\xC4\xC4\xBF\r\n"
    "\xB3tab\there\xB3\r\n"
    "nulbyte\r\n"
    "lf\r\nonly\r\n"
    "cr line\r\n"
    "\xC0\xC4\xC4\xC4\xD9\r\n";

TEST(EndToEnd, CopiesTheSummaryByteForByte) {
  TempDir dir;
  dir.write("report.txt", kReport);
  const auto result = run_verider(dir.path(), {"report.txt,summ.txt"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.read("SUMM.TXT"), kSummary);
  EXPECT_EQ(result.output, kEcho);
  EXPECT_EQ(dir.read("report.txt"), kReport);

  // Without a comma the summary is SUMMARY.KPX in the current directory; a
  // Ctrl-Z ends the report's data.
  dir.write("z.txt", "S U M M A R Y\r\nkept\r\n\x1A" "gone\r\n");
  const auto ctrl_z = run_verider(dir.path(), {"z.txt"});
  EXPECT_EQ(ctrl_z.status, 0);
  EXPECT_EQ(dir.read("SUMMARY.KPX"), "S U M M A R Y\r\nkept\r\n");
}

TEST(EndToEnd, AnOlderSummaryFileIsReplacedOrEmptied) {
  TempDir dir;
  dir.write("r.txt", "S U M M A R Y\r\nnew\r\n");
  dir.write("none.txt", "no summary here\r\n");
  dir.write("S.TXT", std::string(3000, 'o'));
  dir.write("E.TXT", std::string(3000, 'o'));
  EXPECT_EQ(run_verider(dir.path(), {"r.txt,s.txt"}).status, 0);
  EXPECT_EQ(dir.read("S.TXT"), "S U M M A R Y\r\nnew\r\n");
  EXPECT_EQ(run_verider(dir.path(), {"none.txt,e.txt"}).status, 0);
  EXPECT_EQ(dir.read("E.TXT"), "");
}

TEST(EndToEnd, BundledSampleGivesItsBoxedSummary) {
  TempDir dir;
  fs::copy_file(fs::path(VERIDER_SOURCE_DIR) / "samples" / "REPORT.TXT", dir.path() / "REPORT.TXT");
  fs::copy_file(fs::path(VERIDER_SOURCE_DIR) / "samples" / "NOSUMM.TXT", dir.path() / "NOSUMM.TXT");
  const auto result = run_verider(dir.path(), {"report.txt,s.txt"});
  EXPECT_EQ(result.status, 0);
  const std::string summary = dir.read("S.TXT");
  EXPECT_EQ(summary.rfind("                  S U M M A R Y\r\n\xDA", 0), 0u);
  EXPECT_TRUE(summary.ends_with("\r\n\xC0" + std::string(30, '\xC4') + "\xC1" + std::string(15, '\xC4') + "\xD9\r\n"));
  EXPECT_EQ(result.output, summary);
  const auto none = run_verider(dir.path(), {"nosumm.txt,n.txt"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.output, "");
  EXPECT_EQ(dir.read("N.TXT"), "");
}

TEST(EndToEnd, TroubleWithStandardOutputNeverCostsTheSummary) {
  TempDir dir;
  std::string report = "S U M M A R Y\r\n";
  for (int i = 0; i < 20000; ++i) report += "line " + std::to_string(i) + "\r\n";
  dir.write("r.txt", report);
  const struct {
    const char* name;
    const char* shell;  // after the program and its arguments
    const char* status;
  } cases[] = {
      {"a pipe whose reader is gone", " | true; echo ${PIPESTATUS[0]}", "0\n"},
      // The summary file must not take descriptor 1 and receive the echo;
      // the echo is lost, which the status tells.
      {"standard handles closed", " <&- >&- 2>&-; echo $?", "3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = testing::run_process(
        dir.path(), {"/bin/bash", "-c", testing::verider_binary() + " r.txt,s.txt" + c.shell});
    EXPECT_EQ(result.output, c.status);
    const std::string summary = dir.read("S.TXT");
    EXPECT_EQ(summary.size(), report.size());
    EXPECT_TRUE(summary == report);
    EXPECT_TRUE(dir.read("r.txt") == report);
  }
}

TEST(EndToEnd, MissingReportGivesTheNotFoundReportAndStatus1) {
  TempDir dir;
  const auto result = run_verider(dir.path(), {"nosuch.txt,out.txt"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, not_found_report("NOSUCH.TXT"));
  EXPECT_FALSE(dir.exists("OUT.TXT"));
  // Directories, hidden files and FIFOs are no reports: the search for any
  // entry finds none, here or inside the directory.
  fs::create_directories(dir.path() / "sub" / "inner");
  dir.write(".hidden", "S U M M A R Y\r\n");
  dir.write("sub/.hidden", "S U M M A R Y\r\n");
  ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0666), 0);
  EXPECT_EQ(run_verider(dir.path(), {}).output, not_found_report(""));
  EXPECT_EQ(run_verider(dir.path(), {"sub"}).status, 1);
  EXPECT_EQ(run_verider(dir.path(), {"pipe"}).status, 1);
  const auto inside = run_verider(dir.path(), {"sub\\"});
  EXPECT_EQ(inside.status, 1);
  EXPECT_EQ(inside.output, not_found_report("SUB\\"));
}

TEST(EndToEnd, EchoIntoTheReportOrTheSummaryIsRefused) {
  TempDir dir;
  // No stop line: reading its own echo, the run would never end.
  const std::string report = "S U M M A R Y\r\nline\r\n";
  dir.write("r.txt", report);
  dir.write("S.TXT", "older summary");
  // The failure report goes to standard error: neither file gets a byte.
  // The text of NO87, written before the report's name is known, goes the
  // same way.
  const auto into_report = testing::run_process(
      dir.path(), {"/bin/sh", "-c", "NO87=none " + testing::verider_binary() + " r.txt >> r.txt; echo $?"});
  EXPECT_EQ(into_report.output, "255\n");
  EXPECT_EQ(into_report.errors, "none\r\n" + failure_report("File already open", call_site::kOpenInput));
  EXPECT_TRUE(dir.read("r.txt") == report);
  EXPECT_FALSE(dir.exists("SUMMARY.KPX"));
  const auto into_summary = testing::run_process(
      dir.path(), {"/bin/sh", "-c", testing::verider_binary() + " r.txt,s.txt >> S.TXT; echo $?"});
  EXPECT_EQ(into_summary.output, "255\n");
  EXPECT_EQ(into_summary.errors, failure_report("File already open", call_site::kOpenOutput));
  EXPECT_EQ(dir.read("S.TXT"), "older summary");
  EXPECT_TRUE(dir.read("r.txt") == report);
}

TEST(EndToEnd, SameFileUnderAnyNameIsRefusedAndTheReportKept) {
  TempDir dir;
  dir.write("r.txt", kReport);
  fs::create_directory(dir.path() / "sub");
  fs::create_symlink(dir.path() / "r.txt", dir.path() / "sub" / "sym.txt");
  fs::create_hard_link(dir.path() / "r.txt", dir.path() / "hard.txt");
  const std::string absolute = dir.dos_path() + "\\R.TXT";
  const std::string outputs[] = {"R.TXT", "r.TXT", ".\\r.txt", "sub\\..\\r.txt", "./r.txt", "sub/../R.TXT",
                                 "sub\\sym.txt", "hard.txt", absolute, "C:" + absolute};
  for (const auto& output : outputs) {
    SCOPED_TRACE(output);
    const auto result = run_verider(dir.path(), {"r.txt," + output});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.output, failure_report("File already open", call_site::kOpenOutput));
    EXPECT_EQ(dir.read("r.txt"), kReport);
  }
  // The other way round: the absolute name as input, the relative as output.
  const auto reverse = run_verider(dir.path(), {absolute + ",r.txt"});
  EXPECT_EQ(reverse.status, 255);
  EXPECT_EQ(dir.read("r.txt"), kReport);
  // With no comma a report named SUMMARY.KPX is its own summary file.
  dir.write("summary.kpx", kReport);
  EXPECT_EQ(run_verider(dir.path(), {"summary.kpx"}).status, 255);
  EXPECT_EQ(dir.read("summary.kpx"), kReport);
}

TEST(EndToEnd, OutputsThatCannotBeOpenedGiveTheirErrors) {
  TempDir dir;
  dir.write("r.txt", kReport);
  fs::create_directory(dir.path() / "adir");
  dir.write("ro.txt", "read-only contents");
  fs::permissions(dir.path() / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // A FIFO that nobody reads is refused at once, not waited on.
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0666), 0);
  const struct {
    std::string output;
    std::string text;
  } cases[] = {
      {"nodir\\s.txt", "Path not found"},
      {"adir", "Path/File access error"},
      {"ro.txt", "Path/File access error"},
      {"*.txt", "Bad file name"},
      {"s?.txt", "Bad file name"},
      {"", "Bad file name or number"},
      {"d:s.txt", "Device unavailable"},
      {"a,b", "Bad file name"},
      {"adir\\", "Path not found"},
      {"fifo", "Path/File access error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const auto result = run_verider(dir.path(), {"r.txt," + c.output});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.output, failure_report(c.text, call_site::kOpenOutput));
  }
  EXPECT_EQ(dir.read("ro.txt"), "read-only contents");
  EXPECT_EQ(dir.read("r.txt"), kReport);
}

TEST(EndToEnd, UnreadableReportIsAnAccessError) {
  TempDir dir;
  dir.write("r.txt", kReport);
  fs::permissions(dir.path() / "r.txt", fs::perms::owner_write);
  if (testing::running_as_root()) {
    // Root reads everything: the report must be unreadable to the user who runs it.
    if (chown((dir.path() / "r.txt").c_str(), 0, 0) != 0) GTEST_SKIP();
  }
  const auto result = run_verider(dir.path(), {"r.txt,s.txt"}, testing::kOrdinaryUser);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.output, failure_report("Path/File access error", call_site::kOpenInput));
}

TEST(EndToEnd, ANewSummaryIsWritableWhateverTheUmask) {
  TempDir dir;
  dir.write("r.txt", "S U M M A R Y\r\n");
  const auto result = testing::run_process(
      dir.path(), {"/bin/sh", "-c", "umask 0277; " + testing::verider_binary() + " r.txt,new.txt; echo $?"});
  EXPECT_EQ(result.output, "S U M M A R Y\r\n0\n");
  EXPECT_EQ(dir.read("NEW.TXT"), "S U M M A R Y\r\n");
  EXPECT_NE(fs::status(dir.path() / "NEW.TXT").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST(EndToEnd, TypedNamesAreCutTo83) {
  TempDir dir;
  dir.write("r.txt", "S U M M A R Y\r\n");
  EXPECT_EQ(run_verider(dir.path(), {"r.txt,abcdefghijkl"}).status, 0);
  EXPECT_EQ(dir.read("ABCDEFGH.IJK"), "S U M M A R Y\r\n");
  EXPECT_EQ(run_verider(dir.path(), {"r.txt,name.text"}).status, 0);
  EXPECT_EQ(dir.read("NAME.TEX"), "S U M M A R Y\r\n");
  // An existing file is reused under its own spelling.
  dir.write("Mixed.Txt", "old");
  EXPECT_EQ(run_verider(dir.path(), {"r.txt,mixed.txt"}).status, 0);
  EXPECT_EQ(dir.read("Mixed.Txt"), "S U M M A R Y\r\n");
  EXPECT_FALSE(dir.exists("MIXED.TXT"));
}

TEST(EndToEnd, LongHostNamesAreReachedThroughTheirAliases) {
  TempDir dir;
  dir.write("monthly-report-2026.txt", "S U M M A R Y\r\nfirst\r\n");
  dir.write("monthly-report-2027.txt", "S U M M A R Y\r\nsecond\r\n");
  EXPECT_EQ(run_verider(dir.path(), {"monthl~1.txt,one.txt"}).status, 0);
  EXPECT_EQ(dir.read("ONE.TXT"), "S U M M A R Y\r\nfirst\r\n");
  EXPECT_EQ(run_verider(dir.path(), {"MONTHL~2.TXT,two.txt"}).status, 0);
  EXPECT_EQ(dir.read("TWO.TXT"), "S U M M A R Y\r\nsecond\r\n");
  // Typed in full, the long name is cut to 8.3 and its second dot refused.
  EXPECT_EQ(run_verider(dir.path(), {"monthly-report-2026.txt"}).output,
            failure_report("Bad file name", call_site::kFirstMatch));

  // A real 8.3 name keeps its own name; the long names' aliases skip it.
  TempDir real;
  real.write("MONTHL~1.TXT", "S U M M A R Y\r\nreal\r\n");
  real.write("monthly-report-2026.txt", "S U M M A R Y\r\nlong\r\n");
  EXPECT_EQ(run_verider(real.path(), {"monthl~1.txt,a.txt"}).status, 0);
  EXPECT_EQ(real.read("A.TXT"), "S U M M A R Y\r\nreal\r\n");
  EXPECT_EQ(run_verider(real.path(), {"monthl~2.txt,b.txt"}).status, 0);
  EXPECT_EQ(real.read("B.TXT"), "S U M M A R Y\r\nlong\r\n");
}

TEST(EndToEnd, NamesDifferingOnlyInCaseAreEachReachedThroughTheirOwnDosName) {
  TempDir dir;
  dir.write("REPORT.TXT", "S U M M A R Y\r\ncapitals\r\n");
  dir.write("Report.txt", "S U M M A R Y\r\nmixed\r\n");
  dir.write("report.txt", "S U M M A R Y\r\nsmall\r\n");
  const struct {
    const char* typed;
    const char* line;
  } cases[] = {{"report.txt", "capitals"}, {"REPORT~1.TXT", "mixed"}, {"report~2.txt", "small"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto result = run_verider(dir.path(), {std::string(c.typed) + ",s.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "S U M M A R Y\r\n" + std::string(c.line) + "\r\n");
  }
}

TEST(EndToEnd, AnEntryHoldingTheReportsNameIsNoReportWhateverItsKind) {
  // R.TXT holds the DOS name; the file r.txt beside it is R~1.TXT. Neither
  // a directory nor a FIFO nor a device may be taken, waited on or read.
  const struct {
    const char* name;
    std::function<void(const TempDir&)> make;
  } cases[] = {
      {"directory", [](const TempDir& d) { fs::create_directory(d.path() / "R.TXT"); }},
      {"FIFO", [](const TempDir& d) { ASSERT_EQ(mkfifo((d.path() / "R.TXT").c_str(), 0666), 0); }},
      {"link to /dev/zero", [](const TempDir& d) { fs::create_symlink("/dev/zero", d.path() / "R.TXT"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("r.txt", "S U M M A R Y\r\nfile\r\n");
    c.make(dir);
    const auto result = run_verider(dir.path(), {"r.txt,s.txt"});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, not_found_report("R.TXT"));
    EXPECT_FALSE(dir.exists("S.TXT"));
    const auto alias = run_verider(dir.path(), {"r~1.txt,s.txt"});
    EXPECT_EQ(alias.status, 0);
    EXPECT_EQ(alias.output, "S U M M A R Y\r\nfile\r\n");
  }
}

TEST(EndToEnd, WorksInADirectoryNamedOnlyByDots) {
  TempDir dir;
  fs::create_directory(dir.path() / "...");
  dir.write(".../r.txt", "S U M M A R Y\r\n");
  const auto result = run_verider(dir.path() / "...", {"r.txt"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "S U M M A R Y\r\n");
  EXPECT_EQ(dir.read(".../SUMMARY.KPX"), "S U M M A R Y\r\n");
  // Its DOS name is ~1, from the root as well.
  const auto absolute = run_verider(dir.path() / "...", {dir.dos_path() + "\\~1\\R.TXT,t.txt"});
  EXPECT_EQ(absolute.status, 0);
  EXPECT_EQ(dir.read(".../T.TXT"), "S U M M A R Y\r\n");
}

TEST(EndToEnd, WorksBelowLongNamedDirectories) {
  TempDir dir;
  fs::create_directories(dir.path() / "my projects" / "reports-for-november");
  dir.write("my projects/reports-for-november/r.txt", "S U M M A R Y\r\n");
  const auto result = run_verider(dir.path() / "my projects" / "reports-for-november", {"r.txt,s.txt"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.read("my projects/reports-for-november/S.TXT"), "S U M M A R Y\r\n");
  // The same directory by its DOS names from the root.
  const std::string absolute = dir.dos_path() + "\\MYPROJ~1\\REPORT~1\\R.TXT";
  EXPECT_EQ(run_verider(dir.path(), {absolute + ",t.txt"}).status, 0);
  EXPECT_EQ(dir.read("T.TXT"), "S U M M A R Y\r\n");
}

TEST(EndToEnd, DosDeviceNamesOpenTheirDevices) {
  TempDir dir;
  dir.write("r.txt", "S U M M A R Y\r\nline\r\n");
  fs::create_directory(dir.path() / "sub");
  for (const char* output : {"NUL", "nul.txt", "sub\\Nul.Sum", "..\\NUL"}) {
    SCOPED_TRACE(output);
    const auto result = run_verider(dir.path(), {std::string("r.txt,") + output});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "S U M M A R Y\r\nline\r\n");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  EXPECT_TRUE(fs::is_empty(dir.path() / "sub"));
  // Only in a directory that exists.
  EXPECT_EQ(run_verider(dir.path(), {"r.txt,nodir\\nul"}).output, failure_report("Path not found", call_site::kOpenOutput));
  // A printer that is not there is not ready when the first byte is written.
  if (!testing::device_opens_for_writing("/dev/lp2")) {
    const auto printer = run_verider(dir.path(), {"r.txt,lpt3"});
    EXPECT_EQ(printer.status, 255);
    EXPECT_EQ(printer.output, failure_report("Device timeout", call_site::kPrintToFile));
  }
}

TEST(EndToEnd, DeviceNamesWithAColonOpenTheProgramsOwnDevices) {
  TempDir dir;
  dir.write("r.txt", "S U M M A R Y\r\nline\r\n\xC0\r\n");
  // The console shows each line, and its echo follows.
  const auto console = run_verider(dir.path(), {"r.txt,CONS:"});
  EXPECT_EQ(console.status, 0);
  EXPECT_EQ(console.output, "S U M M A R Y\r\nS U M M A R Y\r\nline\r\nline\r\n\xC0\r\n\xC0\r\n");

  struct Refused {
    std::vector<std::string> args;
    std::string text;
  };
  std::vector<Refused> refused = {
      {{"r.txt,KYBD:"}, "Bad file mode"},
      {{"r.txt,pipe:"}, "Feature removed"},
      {{"r.txt,LPT1:X"}, "Bad file name"},
      {{"r.txt,COM1:9600,X"}, "Bad file name"},
      // With a blank in front it is no device name, and DOS refuses its colon.
      {{"r.txt,", "LPT1:"}, "Bad file name"},
  };
  // Only where the ports are not there, so that no test ever sends a byte to one.
  if (!testing::device_opens_for_writing("/dev/lp0")) refused.push_back({{"r.txt,LPT1:"}, "Device unavailable"});
  if (!testing::device_opens_for_writing("/dev/ttyS1")) refused.push_back({{"r.txt,com2:"}, "Device unavailable"});
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args.back());
    const auto result = run_verider(dir.path(), c.args);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.output, failure_report(c.text, call_site::kOpenOutput));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(EndToEnd, RelativeNamesStayInTheWorkingDirectory) {
  // Sibling directories whose names differ only in case have one DOS name;
  // a relative name still means the working directory.
  TempDir dir;
  for (const char* sub : {"work", "WORK", "Ab", "aB"}) {
    fs::create_directory(dir.path() / sub);
    dir.write(std::string(sub) + "/r.txt", std::string("S U M M A R Y\r\n") + sub + "\r\n");
  }
  for (const char* sub : {"work", "WORK", "Ab", "aB"}) {
    SCOPED_TRACE(sub);
    const auto result = run_verider(dir.path() / sub, {"r.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, std::string("S U M M A R Y\r\n") + sub + "\r\n");
    EXPECT_TRUE(dir.exists(std::string(sub) + "/SUMMARY.KPX"));
  }
}

TEST(EndToEnd, WorksBelowADirectoryThatCannotBeListed) {
  // Like a home directory of mode 711: it may be entered but not read.
  TempDir dir;
  fs::create_directories(dir.path() / "locked" / "work");
  fs::create_directories(dir.path() / "locked" / "my projects");
  dir.write("locked/work/r.txt", "S U M M A R Y\r\n");
  dir.write("locked/my projects/r.txt", "S U M M A R Y\r\nlong\r\n");
  fs::permissions(dir.path() / "locked" / "work", fs::perms::all);
  fs::permissions(dir.path() / "locked" / "my projects", fs::perms::all);
  const auto lock = [&](fs::path path) {
    // Others (the ordinary user the test runs as when root) may only enter;
    // an ordinary user running the tests loses the right to read it.
    fs::permissions(path, testing::running_as_root() ? fs::perms::owner_all | fs::perms::group_exec |
                                                           fs::perms::others_exec | fs::perms::others_write
                                                     : fs::perms::owner_write | fs::perms::owner_exec);
  };
  lock(dir.path() / "locked");
  const auto result = run_verider(dir.path() / "locked" / "work", {"r.txt,s.txt"}, testing::kOrdinaryUser);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "S U M M A R Y\r\n");
  const auto long_named = run_verider(dir.path() / "locked" / "my projects", {"r.txt,s.txt"}, testing::kOrdinaryUser);
  EXPECT_EQ(long_named.status, 0);
  EXPECT_EQ(long_named.output, "S U M M A R Y\r\nlong\r\n");
  const std::string locked = dir.dos_path() + "\\LOCKED";
  const auto absolute = run_verider(dir.path(), {locked + "\\WORK\\R.TXT," + locked + "\\WORK\\T.TXT"}, testing::kOrdinaryUser);
  EXPECT_EQ(absolute.status, 0);
  // A working directory that can be written but not read still takes a new summary.
  lock(dir.path() / "locked" / "work");
  const auto unreadable_here = run_verider(dir.path() / "locked" / "work", {"r.txt,u.txt"}, testing::kOrdinaryUser);
  EXPECT_EQ(unreadable_here.status, 0);
  EXPECT_EQ(unreadable_here.output, "S U M M A R Y\r\n");
  fs::permissions(dir.path() / "locked", fs::perms::owner_all);
  fs::permissions(dir.path() / "locked" / "work", fs::perms::owner_all);
  EXPECT_EQ(dir.read("locked/work/S.TXT"), "S U M M A R Y\r\n");
  EXPECT_EQ(dir.read("locked/work/T.TXT"), "S U M M A R Y\r\n");
  EXPECT_EQ(dir.read("locked/work/U.TXT"), "S U M M A R Y\r\n");
  EXPECT_EQ(dir.read("locked/my projects/S.TXT"), "S U M M A R Y\r\nlong\r\n");
}

TEST(EndToEnd, FilesNamedLikeDevicesAreReachedThroughAliases) {
  TempDir dir;
  dir.write("aux.txt", "S U M M A R Y\r\naux\r\n");
  dir.write("con.txt", "S U M M A R Y\r\ncon\r\n");
  dir.write("s.txt", "old");
  // Typed as they stand they name the devices, which are no reports.
  for (const char* name : {"aux.txt,s.txt", "con.txt,s.txt", "nul.txt,s.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run_verider(dir.path(), {name}).status, 1);
  }
  EXPECT_EQ(dir.read("s.txt"), "old");
  EXPECT_EQ(run_verider(dir.path(), {"aux~1.txt,s.txt"}).output, "S U M M A R Y\r\naux\r\n");
  EXPECT_EQ(dir.read("s.txt"), "S U M M A R Y\r\naux\r\n");
}

TEST(EndToEnd, BadInputNamesFailAtTheLookup) {
  TempDir dir;
  dir.write("r.txt", "x");
  const auto tab = run_verider(dir.path(), {"\tr.txt"});
  EXPECT_EQ(tab.status, 255);
  EXPECT_EQ(tab.output, failure_report("Bad file name", call_site::kFirstMatch));
  const auto wildcard = run_verider(dir.path(), {"r*.txt"});
  EXPECT_EQ(wildcard.status, 255);
  EXPECT_EQ(wildcard.output, failure_report("Bad file name", call_site::kOpenInput));
}

using Outcome = testing::RunOutcome;

// The run of the built command on real files, started through `before`
// (prlimit) when given, to be held against testing::simulated_run().
Outcome on_this_machine(const std::string& report, const std::vector<std::string>& before = {}) {
  TempDir dir;
  dir.write("r.txt", report);
  std::vector<std::string> argv = before;
  argv.push_back(testing::verider_binary());
  argv.push_back("r.txt,s.txt");
  const auto result = testing::run_process(dir.path(), argv);
  return {result.status, dir.read("S.TXT"), result.output};
}

// Lines of 53 bytes and their CR LF, numbered.
std::string numbered_lines(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    std::string line = "line " + std::to_string(i);
    out += line + std::string(53 - line.size(), '.') + "\r\n";
  }
  return out;
}

TEST(EndToEnd, AFullDiskStopsTheCopyAtTheByteWhereItIsFull) {
  // A file-size limit stands for the full disk. The summary file's first
  // write cuts it; the write of 512 bytes that meets the limit takes what
  // fits, and the run ends with "Disk full" at that line, the lines before it
  // echoed. Far past the first 128 KB the host holds writes in large blocks.
  std::string report = "S U M M A R Y\r\n";
  report += numbered_lines(60000);
  for (const size_t limit : {1000u, 200003u, 1500000u}) {
    SCOPED_TRACE(limit);
    const Outcome expected = testing::simulated_run(report, 0, static_cast<int>(limit / 512 + 2), limit % 512);
    ASSERT_EQ(expected.summary, report.substr(0, limit));
    const Outcome got = on_this_machine(report, {"/usr/bin/prlimit", "--fsize=" + std::to_string(limit)});
    EXPECT_EQ(got.status, 255);
    EXPECT_EQ(got.summary, expected.summary);
    EXPECT_EQ(got.output, expected.output);
    EXPECT_TRUE(got.output.ends_with(failure_report("Disk full", call_site::kPrintToFile)));
  }
}

TEST(EndToEnd, LargeReportsGiveWhatTheSimulatedMachineGives) {
  // Lines and the bytes with rules of their own across the host's read-ahead
  // blocks of 128 KB, as summary, before it, and after it.
  const size_t block = 128 * 1024;
  auto around = [&](size_t at, const std::string& piece, std::string& report) {
    report += numbered_lines((at - report.size()) / 55);
    report += std::string(at - report.size(), 'x') + piece;
  };
  std::string searching;
  around(block - 7, "S U M\0 M A R\0 Y"s + " starts here\r\n", searching);
  around(2 * block - 1, "\r\nnul\0\0line\nlf\n\rcr\r\r\n"s, searching);
  around(3 * block - 3, "\xC0 the end\r\n", searching);
  searching += numbered_lines(100);
  std::string without_marker = searching;
  without_marker.replace(block - 7, 5, "S_U_M");
  for (const std::string* report : {&searching, &without_marker}) {
    const Outcome expected = testing::simulated_run(*report);
    EXPECT_EQ(expected.summary.empty(), report == &without_marker);
    const Outcome got = on_this_machine(*report);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.summary, expected.summary);
    EXPECT_EQ(got.output, expected.output);
  }
}

}  // namespace
}  // namespace verider
