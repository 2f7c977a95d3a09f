// The whole program on the simulated machine: the summary scan, the
// not-found report, the failure report and the end of the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "app/main_routine.h"
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

using namespace std::string_literals;
using testing::failure_report;
using testing::lines_of;
using testing::machine_with_report;
using testing::not_found_report;
using testing::run_program;

// The marker counts anywhere in a line, but only in its exact spelling, spaces and capitals
// included. Byte C0 stops the scan once a marker has been seen; earlier it is an ordinary byte, so
// in "a", C0, marker, "b" the copy runs from the marker to the end. The stop line itself is
// copied, a marker and a stop byte in one line give a one-line summary, and a second marker is
// copied like other text.
TEST(SummaryScan, CopiesFromTheMarkerLineThroughTheFirstStopLine) {
  const std::string m = "S U M M A R Y";
  const struct {
    const char* name;
    std::vector<std::string> report;
    // One list serves both checks below, because these plain lines reach the summary file and the
    // echo in the same form.
    std::vector<std::string> copied;
  } cases[] = {
      {"no marker", {"a", "b \xC0", "c"}, {}},
      {"empty report", {}, {}},
      {"stop before the marker", {"a", "\xC0", m, "b"}, {}},
      {"marker and stop in one line", {"a", "x " + m + " \xC0", "b"}, {"x " + m + " \xC0"}},
      {"marker twice", {m, "a", m, "\xC0", "z"}, {m, "a", m, "\xC0"}},
      {"exactly the marker", {"a", m, "b"}, {m, "b"}},
      {"no marker in other spellings", {"s u m m a r y", "SUMMARY", "S  U M M A R Y", "\xC0"}, {}},
      {"runs to the end", {"a", m, "b", "c"}, {m, "b", "c"}},
      {"empty line inside", {m, "", "\xC0"}, {m, "", "\xC0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimMachine machine = machine_with_report(lines_of(c.report));
    EXPECT_EQ(run_program(machine), exit_status::kSuccess);
    // With nothing to copy, the expected value is an empty string, not std::nullopt: a run without
    // a marker still succeeds and still leaves a summary file, of length zero.
    EXPECT_EQ(machine.file("C:\\WORK\\S.TXT"), lines_of(c.copied));
    EXPECT_EQ(machine.standard_output, lines_of(c.copied));
    EXPECT_EQ(machine.exit_code, exit_status::kSuccess);
  }
}

// Bytes pass through unchanged with two exceptions: a NUL is dropped, and a lone CR ends a line,
// so "cr\ronly" arrives as two lines. A lone LF does not end a line and stays as it is in the
// file. The s suffix applies to the whole run of adjacent literals; without it the string would be
// built from a char pointer and end at the embedded NUL.
TEST(SummaryScan, KeepsEveryByteOfTheSection) {
  // Box lines, a tab, a NUL, a lone LF, a lone CR and a Ctrl-Z that ends the data.
  const std::string report =
      "Report\r\n"
      "    S U M M A R Y\r\n"
      "\xDA\xC4\xC4\xBF\r\n"
      "\xB3 total\t42 \xB3\r\n"
      "nul\0here\r\n"s
      "lf\nonly\r\n"
      "cr\ronly\r\n"
      "\x0C\x07\x1B[2J\r\n"
      "\xC0\xC4\xC4\xD9\r\n"
      "after\r\n";
  sim::SimMachine machine = machine_with_report(report);
  ASSERT_EQ(run_program(machine), exit_status::kSuccess);
  const std::string summary =
      "    S U M M A R Y\r\n"
      "\xDA\xC4\xC4\xBF\r\n"
      "\xB3 total\t42 \xB3\r\n"
      "nulhere\r\n"
      "lf\nonly\r\n"
      "cr\r\n"
      "only\r\n"
      "\x0C\x07\x1B[2J\r\n"
      "\xC0\xC4\xC4\xD9\r\n";
  EXPECT_EQ(machine.file("C:\\WORK\\S.TXT"), summary);
  // The echo turns every LF and CR inside a line into CR LF.
  const std::string echo =
      "    S U M M A R Y\r\n"
      "\xDA\xC4\xC4\xBF\r\n"
      "\xB3 total\t42 \xB3\r\n"
      "nulhere\r\n"
      "lf\r\nonly\r\n"
      "cr\r\n"
      "only\r\n"
      "\x0C\x07\x1B[2J\r\n"
      "\xC0\xC4\xC4\xD9\r\n";
  EXPECT_EQ(machine.standard_output, echo);

  // Ctrl-Z in the middle of a line ends the input there. The piece before it still counts as a
  // line and gets its own CR LF, while "gone" and the stop line after it are not seen.
  sim::SimMachine ctrl_z = machine_with_report("S U M M A R Y\r\nkept\x1A" "gone\r\n\xC0\r\n");
  ASSERT_EQ(run_program(ctrl_z), exit_status::kSuccess);
  EXPECT_EQ(ctrl_z.file("C:\\WORK\\S.TXT"), "S U M M A R Y\r\nkept\r\n");
}

// With no comma in the tail, the output name falls back to SUMMARY.KPX in the working directory.
// Both halves start from 5000 old bytes, so a run that overwrote without cutting would leave a
// tail of them: the first must end at length 0, the second at the 15 bytes of the marker line.
TEST(SummaryScan, ReplacesAnOlderSummaryAndDefaultsToSummaryKpx) {
  sim::SimMachine machine = machine_with_report("nothing here\r\n", "r.txt");
  machine.add_file("C:\\WORK\\SUMMARY.KPX", std::string(5000, 'o'));
  ASSERT_EQ(run_program(machine), exit_status::kSuccess);
  EXPECT_EQ(machine.file("C:\\WORK\\SUMMARY.KPX"), "");

  sim::SimMachine longer = machine_with_report("S U M M A R Y\r\n", "r.txt,s.txt");
  longer.add_file("C:\\WORK\\S.TXT", std::string(5000, 'o'));
  ASSERT_EQ(run_program(longer), exit_status::kSuccess);
  EXPECT_EQ(longer.file("C:\\WORK\\S.TXT"), "S U M M A R Y\r\n");
  EXPECT_EQ(longer.file("C:\\WORK\\R.TXT"), "S U M M A R Y\r\n");
}

// Marker and stop line take 15 + 3 = 18 bytes, well inside the first 512-byte block. A second read
// would mean the scan went on, or tested for the end of the file, after it had met the stop line.
TEST(SummaryScan, StopsReadingAtTheStopLine) {
  sim::SimMachine machine = machine_with_report("S U M M A R Y\r\n\xC0\r\n" + std::string(100000, 'x'));
  ASSERT_EQ(run_program(machine), exit_status::kSuccess);
  EXPECT_EQ(sim::calls_of(machine.calls, sim::Op::read).size(), 1u);
}

// The 100-byte line shows how each device treats width. The printer and the screen break it into
// 80 + 20, while "bin" on the printer, the serial port and the console pass it on whole. Line ends
// differ too: CR LF on the printer, a bare CR on the serial port. The output name is everything
// after the first comma, so the commas in "com2:1200,e,7,1" belong to the device's options.
TEST(SummaryScan, SendsTheSummaryToADeviceNamedAsTheOutput) {
  const std::string m = "S U M M A R Y";
  const std::string line(100, 'x');
  const std::string report = lines_of({"a", m, line, "\xC0", "b"});
  const std::string echo = lines_of({m, line, "\xC0"});
  const struct {
    const char* output;
    const char* device;  // where device_output() finds the summary; SCRN: the display; none: standard output
    std::string sent;
  } cases[] = {
      {"lpt1:", "LPT1", m + "\r\n" + std::string(80, 'x') + "\r\n" + std::string(20, 'x') + "\r\n\xC0\r\n"},
      {"LPT1: bin ", "LPT1", echo},
      {"com2:1200,e,7,1", "COM2", m + "\r" + line + "\r\xC0\r"},
      // The console shows each line before its echo.
      {"CONS:", nullptr, lines_of({m, m, line, line, "\xC0", "\xC0"})},
      // The screen device draws on the display, the echo goes to standard output.
      {"scrn:", "SCRN", m + "\n" + std::string(80, 'x') + "\n" + std::string(20, 'x') + "\n\xC0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    sim::SimMachine machine = machine_with_report(report, std::string("r.txt,") + c.output);
    machine.printer_ports = {0x378, 0, 0};
    EXPECT_EQ(run_program(machine), exit_status::kSuccess);
    // The null test has to come first, since building a std::string from a null pointer is
    // undefined. For CONS: the device and the echo share standard output, so their order can be
    // checked in a single string.
    if (c.device != nullptr) {
      EXPECT_EQ(std::string(c.device) == "SCRN" ? machine.screen() : machine.device_output(c.device), c.sent);
      EXPECT_EQ(machine.standard_output, echo);
    } else {
      EXPECT_EQ(machine.standard_output, c.sent);
    }
    EXPECT_EQ(machine.open_handles(), 0u);
    // Opening a device can take DOS memory, as the com1: rows further down show, so a clean end
    // must return those blocks as well as the file handles.
    EXPECT_EQ(machine.memory_blocks(), 0u);
  }
}

// The search for the input comes before anything is opened: OUT.TXT is not created, and a pattern
// or an empty name that matches nothing ends here with status 1. The same kinds of name give a
// failure report instead when the directory holds a matching file; see the "r*.txt" and "" rows of
// the failure table below.
TEST(NotFoundReport, ShowsTheNameRingsTwiceAndEndsWithStatus1) {
  sim::SimMachine machine;
  machine.tail = "missing.txt,out.txt";
  machine.stdout_redirected = true;
  machine.add_file("C:\\OTHER.TXT", "x");
  EXPECT_EQ(run_program(machine), exit_status::kNotFound);
  EXPECT_EQ(machine.exit_code, exit_status::kNotFound);
  EXPECT_EQ(machine.standard_output, not_found_report("MISSING.TXT"));
  EXPECT_EQ(machine.file("C:\\OUT.TXT"), std::nullopt);
  EXPECT_EQ(machine.key_waits, 0);

  sim::SimMachine empty_dir;
  empty_dir.stdout_redirected = true;
  EXPECT_EQ(run_program(empty_dir), exit_status::kNotFound);
  EXPECT_EQ(empty_dir.standard_output, not_found_report(""));

  sim::SimMachine pattern;
  pattern.tail = "*.rpt";
  pattern.stdout_redirected = true;
  EXPECT_EQ(run_program(pattern), exit_status::kNotFound);
  EXPECT_EQ(pattern.standard_output, not_found_report("*.RPT"));
}

TEST(NotFoundReport, BreaksLinesByTheFitRuleOn80And40Columns) {
  // The prefix leaves the column at 27: the name and the suffix each go on
  // a new line when they do not fit the rest of the line. On 40 columns the
  // suffix never fits after the prefix, and a name of more than 40 bytes
  // leaves no room for anything after it. The breaks are the same on
  // redirected standard output and on the display.
  const std::string prefix = "REZodu: ERROR! Input File (";
  const std::string suffix = ") NOT FOUND! ....";
  // The prefix is 27 bytes, the suffix 17. On 80 columns a 36-byte name fills the line exactly (27
  // + 36 + 17 = 80), and 37 pushes the suffix down. A name of 53 still ends at column 80, and 54
  // moves to its own line, where the suffix follows it up to 63 (63 + 17 = 80). On 40 columns the
  // same limits are 13 for the name and 23 for the suffix, and even an empty name leaves no room,
  // as 27 + 17 = 44.
  const struct {
    uint8_t columns;
    size_t n;
    bool name_on_new_line;
    bool suffix_on_new_line;
  } cases[] = {
      {80, 1, false, false},  {80, 36, false, false}, {80, 37, false, true}, {80, 53, false, true},
      {80, 54, true, false},  {80, 63, true, false},  {80, 64, true, true},  {80, 80, true, true},
      {80, 100, true, true},  {40, 0, false, true},   {40, 13, false, true}, {40, 14, true, false},
      {40, 23, true, false},  {40, 24, true, true},   {40, 40, true, true},  {40, 41, true, true},
      {40, 126, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns, " + std::to_string(c.n));
    const std::string name(c.n, 'N');
    sim::SimMachine machine;
    machine.video.columns = c.columns;
    machine.tail = name;
    machine.stdout_redirected = true;
    ASSERT_EQ(run_program(machine), exit_status::kNotFound);
    // The report opens with a line holding a single space. The display check further down expects
    // just an empty first row, because the space does not show in the screen text.
    const std::string expected = " \r\n" + prefix + (c.name_on_new_line ? "\r\n" : "") + name +
                                 (c.suffix_on_new_line ? "\r\n" : "") + suffix + "\r\n\x07\x07";
    EXPECT_EQ(machine.standard_output, expected);

    // At the console the lines are on the display and only the bells go to
    // DOS's console output; a name wider than the screen would wrap there.
    if (c.n > c.columns) continue;
    sim::SimMachine console;
    if (c.columns == 40) console.set_display({1, 40, 0}, 25, Adapter::cga);
    console.tail = name;
    ASSERT_EQ(run_program(console), exit_status::kNotFound);
    EXPECT_EQ(console.screen(), "\n" + prefix + (c.name_on_new_line ? "\n" : "") + name +
                                    (c.suffix_on_new_line ? "\n" : "") + suffix);
    // The exact match also proves that the not-found end shows no key prompt, even at the console.
    EXPECT_EQ(console.standard_output, "\x07\x07");
    // The opening line and the prefix line make two rows, and each break adds one. For 64 bytes on
    // 80 columns both breaks apply, so the cursor ends on row 4, column 0. A row filled to its
    // last column must not add a row of its own: 36 bytes on 80 columns still ends on row 2.
    const int rows = 2 + c.name_on_new_line + c.suffix_on_new_line;
    EXPECT_EQ(console.cursor_state.position, (CellPosition{static_cast<uint8_t>(rows), 0}));
  }
}

// The site in each report tells how far the run got. Rows at kFirstMatch fail in the search, rows
// at kOpenInput pass it because a file matches but the name cannot be opened, and rows at
// kOpenOutput already have the report open, hence the handle check. A trailing comma gives an
// empty output name, which is an error and not the default. The report is recognized as the output
// under other spellings of its path as well.
TEST(FailureReport, IsExactAndEndsWithStatus255) {
  const struct {
    const char* tail;
    std::string text;
    uint16_t site;
  } cases[] = {
      {"r.txt,*.txt", "Bad file name", call_site::kOpenOutput},
      {"r.txt,", "Bad file name or number", call_site::kOpenOutput},
      {"r.txt,r.txt", "File already open", call_site::kOpenOutput},
      {"r.txt,.\\R.TXT", "File already open", call_site::kOpenOutput},
      {"r.txt,..\\WORK\\r.txt", "File already open", call_site::kOpenOutput},
      {"r.txt,a.txt,b", "Bad file name", call_site::kOpenOutput},
      {"r.txt,nodir\\s.txt", "Path not found", call_site::kOpenOutput},
      {"r.txt,q:s.txt", "Device unavailable", call_site::kOpenOutput},
      {"r*.txt", "Bad file name", call_site::kOpenInput},
      {"", "Bad file name or number", call_site::kOpenInput},
      {"\tr.txt", "Bad file name", call_site::kFirstMatch},
      {"kybd:", "Bad file name", call_site::kFirstMatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    sim::SimMachine machine = machine_with_report("S U M M A R Y\r\n", c.tail);
    EXPECT_EQ(run_program(machine), exit_status::kFailure);
    EXPECT_EQ(machine.standard_output, failure_report(c.text, c.site));
    EXPECT_EQ(machine.file("C:\\WORK\\R.TXT"), "S U M M A R Y\r\n");
    EXPECT_EQ(machine.file("C:\\WORK\\S.TXT"), std::nullopt);
    EXPECT_EQ(machine.open_handles(), 0u);
  }
}

// The two paths have nothing in common as text, so comparing names cannot catch this; the files
// themselves must be found to be the same. It has to happen before the create call, which would
// cut the report to nothing through the link, so the call log must hold no create at all.
TEST(FailureReport, LinkedNameOfTheReportIsRefusedBeforeAnythingIsCut) {
  sim::SimMachine machine = machine_with_report("S U M M A R Y\r\n", "r.txt,\\other\\link.txt");
  machine.add_link("C:\\OTHER\\LINK.TXT", "C:\\WORK\\R.TXT");
  EXPECT_EQ(run_program(machine), exit_status::kFailure);
  EXPECT_EQ(machine.standard_output, failure_report("File already open", call_site::kOpenOutput));
  EXPECT_EQ(machine.file("C:\\WORK\\R.TXT"), "S U M M A R Y\r\n");
  for (const sim::Call& call : machine.calls) EXPECT_NE(call.op, sim::Op::create) << call.text();
}

TEST(FailureReport, StandardOutputRedirectedIntoEitherFileIsRefused) {
  const struct {
    const char* stdout_file;
    uint16_t site;
  } cases[] = {{"C:\\WORK\\R.TXT", call_site::kOpenInput}, {"C:\\WORK\\S.TXT", call_site::kOpenOutput}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stdout_file);
    sim::SimMachine machine = machine_with_report("S U M M A R Y\r\n");
    machine.add_file("C:\\WORK\\S.TXT", "old");
    machine.stdout_file = c.stdout_file;
    EXPECT_EQ(run_program(machine), exit_status::kFailure);
    // The report goes to standard error, sent there before its first byte.
    EXPECT_EQ(machine.standard_error, failure_report("File already open", c.site));
    EXPECT_EQ(machine.standard_output, "");
    // The log is searched for the switch to standard error, and the calls around it fix the order:
    // the check of what standard output is comes directly before the switch, and no console output
    // comes earlier. Text written before the switch would land in the very file being protected.
    const auto sent = std::find_if(machine.calls.begin(), machine.calls.end(), [](const sim::Call& call) {
      return call.op == sim::Op::send_console_output_to_standard_error;
    });
    // This must stop the test if the switch is missing: stepping back from the end would examine
    // an unrelated call, or be undefined on an empty log.
    ASSERT_NE(sent, machine.calls.end());
    EXPECT_EQ(std::prev(sent)->op, sim::Op::standard_output_identity);
    EXPECT_TRUE(std::none_of(machine.calls.begin(), sent,
                             [](const sim::Call& call) { return call.op == sim::Op::console_output; }));
    EXPECT_EQ(machine.file("C:\\WORK\\R.TXT"), "S U M M A R Y\r\n");
    EXPECT_EQ(machine.file("C:\\WORK\\S.TXT"), "old");
  }
}

// The first two lines take 20 bytes, so the first block also holds 492 of the 600 x's. The second
// read fails in the middle of that line, and the partial line is dropped from both the file and
// the echo. The two complete lines are still in the buffer at that moment and reach the disk
// through the close on the failure path.
TEST(FailureReport, KeepsTheLinesCopiedBeforeTheFailure) {
  sim::SimMachine machine = machine_with_report("S U M M A R Y\r\none\r\n" + std::string(600, 'x') + "\r\n");
  // The first block is read; the second read fails.
  machine.fail(sim::Op::read, critical_failure(critical_code::kNotReady, false), 2);
  EXPECT_EQ(run_program(machine), exit_status::kFailure);
  EXPECT_EQ(machine.file("C:\\WORK\\S.TXT"), "S U M M A R Y\r\none\r\n");
  EXPECT_EQ(machine.standard_output,
            "S U M M A R Y\r\none\r\n" + failure_report("Disk not ready", call_site::kReadLine));
}

// Write 1 is the cut and write 2 the buffer, of which the disk takes 3 bytes, hence "S U". The
// second report carries the site of the first failure, since the close on the failure path does
// not set one of its own. Both handles must be released even though the close itself failed.
TEST(FailureReport, AFailureWhileClosingIsReportedToo) {
  sim::SimMachine machine = machine_with_report("S U M M A R Y\r\none\r\n" + std::string(600, 'x') + "\r\n");
  machine.fail(sim::Op::read, dos_failure(dos_error::kAccessDenied), 2);
  // The write-out at the failure path's close takes only part of the buffer.
  machine.short_write(2, 3);
  EXPECT_EQ(run_program(machine), exit_status::kFailure);
  EXPECT_EQ(machine.standard_output, "S U M M A R Y\r\none\r\n" +
                                         failure_report("Path/File access error", call_site::kReadLine) +
                                         failure_report("Disk full", call_site::kReadLine));
  EXPECT_EQ(machine.file("C:\\WORK\\S.TXT"), "S U");
  EXPECT_EQ(machine.open_handles(), 0u);
}

TEST(FailureReport, AFailedCutLeavesTheOlderSummaryAsItWas) {
  // 40 lines of 14 bytes and CR LF: the buffer is full after 32 of them, and
  // the 33rd print writes it out, starting with the cut.
  std::vector<std::string> lines{"S U M M A R Y."};
  while (lines.size() < 40) lines.push_back("line " + std::to_string(100000000 + lines.size()));
  // Each line goes to the file before it is echoed, so the 33rd, whose print fails, is missing
  // from the echo as well.
  const std::vector<std::string> echoed(lines.begin(), lines.begin() + 32);
  const std::string old_summary = "older summary\r\n" + std::string(2000, 'o');
  const struct {
    DosFailure failure;
    std::string text;
  } cases[] = {
      {dos_failure(dos_error::kAccessDenied), "Path/File access error"},
      {critical_failure(critical_code::kWriteProtected, false), "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    sim::SimMachine machine = machine_with_report(lines_of(lines));
    machine.add_file("C:\\WORK\\S.TXT", old_summary);
    // With no count given, the failure hits the first write, which is the cut. The 512 buffered
    // bytes must then be discarded: a retry at the close would write them over the start of the
    // older summary.
    machine.fail(sim::Op::write, c.failure);
    EXPECT_EQ(run_program(machine), exit_status::kFailure);
    EXPECT_EQ(machine.standard_output, lines_of(echoed) + failure_report(c.text, call_site::kPrintToFile));
    // Nothing of this run lands on the old contents, not even at the close.
    EXPECT_EQ(machine.file("C:\\WORK\\S.TXT"), old_summary);
    EXPECT_EQ(machine.open_handles(), 0u);
  }
}

// A serial port as output makes the program allocate memory at the open and free it at the close,
// which gives both calls a chance to fail. Codes 7 and 9 end the run with a bare message. Code 8
// goes down the ordinary failure path, with call site, prompt and the break setting restored.
TEST(FailureReport, DamagedDosMemoryIsReportedWithoutLocationOrPrompt) {
  const struct {
    const char* name;
    sim::Op op;
    uint16_t code;
    std::string report;
    bool prompt;
    // The default lets the rows that fail at the allocation leave this out: they stop before a
    // line is copied. The row that fails at the free has finished copying, so its echo is already
    // on the display.
    bool echoed = false;
  } cases[] = {
      {"arena damaged at the allocation", sim::Op::allocate_memory, 7, "\r\nDOS memory-arena error\r\n", false},
      {"block refused at the allocation", sim::Op::allocate_memory, 9, "\r\nFar heap corrupt\r\n", false},
      {"arena damaged when the port is closed", sim::Op::free_memory, 7, "\r\nDOS memory-arena error\r\n", false,
       true},
      {"no memory is a numbered error", sim::Op::allocate_memory, 8,
       failure_report("Out of memory", call_site::kOpenOutput), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimMachine machine = machine_with_report("S U M M A R Y\r\n", "r.txt,com1:");
    // The run has to be at the console with break on. Redirected output would suppress the prompt
    // in every row, and a setting that started off could not show whether it was restored.
    machine.stdout_redirected = false;
    machine.break_flag = true;
    machine.fail(c.op, dos_failure(c.code));
    EXPECT_EQ(run_program(machine), exit_status::kFailure);
    const std::string prompt = "\r\nHit any key to return to system\r\n";
    EXPECT_EQ(machine.standard_output, c.report + (c.prompt ? prompt : ""));
    EXPECT_EQ(machine.key_waits, c.prompt ? 1 : 0);
    // BREAK is given back only after an ordinary failure.
    EXPECT_EQ(machine.break_flag, c.prompt);
    EXPECT_EQ(machine.open_handles(), 0u);
    // The echo went to the display, which damaged memory leaves as it is.
    if (c.echoed) {
      EXPECT_EQ(machine.screen().substr(0, 14), "S U M M A R Y\n");
      EXPECT_EQ(machine.cursor_state.shape, (CursorShape{0x27, 0x07}));
    }
  }
}

// Both standard input and standard output must be the console for the prompt to appear;
// redirecting either one is enough to suppress it. In those cases the waiting keys must stay
// unread, which the two checks on the key queues confirm.
TEST(EndSequence, PromptsForAKeyOnlyAtAnInteractiveConsole) {
  const struct {
    bool stdout_redirected;
    bool stdin_redirected;
    bool prompt;
  } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stdout_redirected * 2 + c.stdin_redirected);
    sim::SimMachine machine = machine_with_report("x\r\n", "r.txt,*.txt");
    machine.stdout_redirected = c.stdout_redirected;
    machine.stdin_redirected = c.stdin_redirected;
    machine.key_ahead = {'a', 'b'};
    machine.keys = {0, 0x3B};
    EXPECT_EQ(run_program(machine), exit_status::kFailure);
    const std::string report = failure_report("Bad file name", call_site::kOpenOutput);
    EXPECT_EQ(machine.standard_output,
              c.prompt ? report + "\r\nHit any key to return to system\r\n" : report);
    EXPECT_EQ(machine.key_waits, c.prompt ? 1 : 0);
    // The type-ahead does not end the prompt; an extended key (two bytes)
    // ends it and leaves nothing behind.
    EXPECT_EQ(machine.key_ahead.empty(), c.prompt);
    EXPECT_EQ(machine.keys.empty(), c.prompt);
  }
  // A successful run at the console ends without a prompt; the wait belongs to the failure path.
  sim::SimMachine normal = machine_with_report("x\r\n");
  normal.stdout_redirected = false;
  EXPECT_EQ(run_program(normal), exit_status::kSuccess);
  EXPECT_EQ(normal.key_waits, 0);
}

// The version check comes first and has its own message, without a call site. Version 2.10 passes
// it and fails later, at the open of the report, as an ordinary failure.
TEST(StartUp, ChecksTheDosVersionShowsNo87AndRestoresBreak) {
  sim::SimMachine old_dos = machine_with_report("x\r\n");
  old_dos.dos_version = {2, 0};
  EXPECT_EQ(run_program(old_dos), exit_status::kFailure);
  EXPECT_EQ(old_dos.standard_output, "\r\nrun-time error R6004\r\n- DOS 2.10 or later required");

  // DOS 2.10 starts, but the report cannot be opened with sharing.
  sim::SimMachine dos2 = machine_with_report("x\r\n");
  dos2.dos_version = {2, 10};
  EXPECT_EQ(run_program(dos2), exit_status::kFailure);
  EXPECT_EQ(dos2.standard_output, failure_report("Feature unavailable", call_site::kOpenInput));

  // The text after NO87= is shown before anything else, with leading blanks removed and a CR LF
  // added. If nothing is left after the blanks, no line is printed, not even an empty one. The
  // name must match whole and in capitals, so neither "no87" nor "XNO87" counts.
  const struct {
    std::vector<std::string> env;
    std::string shown;
  } cases[] = {
      {{"PATH=x", "NO87=  No coprocessor here"}, "No coprocessor here\r\n"},
      {{"NO87="}, ""},
      {{"NO87=   "}, ""},
      {{"no87=x", "XNO87=y"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    sim::SimMachine machine;
    machine.stdout_redirected = true;
    machine.env = c.env;
    machine.break_flag = true;
    // A missing input gives the shortest full run: the start-up line, then the not-found report,
    // then the end that puts the break setting back on.
    machine.tail = "missing";
    EXPECT_EQ(run_program(machine), exit_status::kNotFound);
    EXPECT_EQ(machine.standard_output, c.shown + not_found_report("MISSING"));
    EXPECT_TRUE(machine.break_flag);
  }
}

}  // namespace
}  // namespace verider
