// The block-scanning reader and the summary scan built on it against the line
// input itself and a scan that takes one line and one statement at a time:
// on generated and random reports, with read failures and full disks, both
// must give the same lines, the same DOS reads and writes, the same summary
// file, the same echo and the same error at the same call site, in every way
// of scanning and however the scanner sees the report.

#include "lines/line_scan.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/main_routine.h"
#include "every_way.h"
#include "lines/line_reader.h"
#include "output/print.h"
#include "output/screen.h"
#include "runtime/errors.h"
#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

using namespace std::string_literals;
using testing::lines_of;

const std::string kMarker = "S U M M A R Y";

// A failure to inject into the run: the nth read fails, or the nth write to
// a file takes only some bytes.
struct Trouble {
  int failing_read = 0;
  DosFailure read_failure = dos_failure(dos_error::kAccessDenied);
  int short_write = 0;
  uint16_t accepted = 0;
};

// How the scanner sees the report: at most so many 512-byte reads a view.
struct Seeing {
  size_t view_reads = SIZE_MAX;
};

void prepare(sim::SimMachine& machine, const std::string& report, const Trouble& trouble, const Seeing& seeing = {}) {
  machine.stdout_redirected = true;
  machine.view_reads = seeing.view_reads;
  machine.add_file("C:\\R.TXT", report);
  if (trouble.failing_read > 0) machine.fail(sim::Op::read, trouble.read_failure, trouble.failing_read);
  if (trouble.short_write > 0) machine.short_write(trouble.short_write, trouble.accepted);
}

// The DOS calls that touch the files, in order; the echo may reach standard
// output in other pieces.
std::vector<sim::Call> file_calls(const sim::SimMachine& machine) {
  std::vector<sim::Call> out;
  for (const sim::Call& call : machine.calls) {
    if (call.op != sim::Op::write || call.handle != kStdout) out.push_back(call);
  }
  return out;
}

// --- the lines ---

struct Lines {
  std::vector<std::string> lines;
  std::optional<uint16_t> error;
  bool error_in_test = false;  // raised by the end-of-file test, not the line input
  std::vector<sim::Call> calls;
  friend bool operator==(const Lines&, const Lines&) = default;
};

template <class Test, class Read>
Lines collect(const std::string& report, const Trouble& trouble, Test&& test, Read&& read, const Seeing& seeing = {}) {
  sim::SimMachine machine;
  prepare(machine, report, trouble, seeing);
  Files files(machine, machine);
  files.open_file("C:\\R.TXT", 1, -1, 0x4101);
  Lines out;
  bool in_test = false;
  try {
    for (;;) {
      in_test = true;
      if (test(files)) break;
      in_test = false;
      out.lines.push_back(read(files));
    }
  } catch (const RunTimeError& error) {
    out.error = error.number;
    out.error_in_test = in_test;
  }
  out.calls = file_calls(machine);
  return out;
}

Lines exact_lines(const std::string& report, const Trouble& trouble = {}) {
  return collect(
      report, trouble, [](Files& files) { return end_of_file(files, 1) != 0; },
      [](Files& files) {
        std::string line;
        select_input(files, 1);
        read_line(files, "", line);
        return line;
      });
}

Lines scanned_lines(const std::string& report, const Trouble& trouble = {}, const Seeing& seeing = {}) {
  std::optional<LineScanner> scanner;
  return collect(
      report, trouble,
      [&](Files& files) {
        if (!scanner) scanner.emplace(files, 1);
        return scanner->at_end();
      },
      [&](Files&) { return std::string(scanner->read_line()); }, seeing);
}

// --- the whole scan ---

struct Scan {
  std::optional<std::string> summary;
  std::string echo;
  std::vector<uint16_t> errors;
  uint16_t site = 0;
  std::optional<uint8_t> exit_code;  // at the normal end
  std::vector<sim::Call> calls;
  friend bool operator==(const Scan&, const Scan&) = default;
};

// The scan with the line input itself and one statement per copied line.
ProgramEnd line_by_line_scan(MainRoutine& r, std::string_view input_name, std::string_view output_name) {
  r.site = call_site::kOpenInput;
  r.files.open_file(input_name, 1, -1, 0x4101);
  r.site = call_site::kOpenOutput;
  r.files.open_file(output_name, 2, -1, 0x0002);
  std::string current_line;
  float copy_flag = 0;
  for (;;) {
    r.site = call_site::kEndOfFile;
    if (end_of_file(r.files, 1) != 0) break;
    r.site = call_site::kReadLine;
    select_input(r.files, 1);
    read_line(r.files, "", current_line);
    if (position_of(current_line, kSummaryMarker) != 0) copy_flag = -1;
    if (copy_flag != 0) {
      r.site = call_site::kPrintToFile;
      r.printer.select_output(2);
      r.printer.print_text(current_line, Ending::end_line);
      r.site = call_site::kPrintToScreen;
      r.printer.print_text(current_line, Ending::end_line);
    }
    if (position_of(current_line, kStopByte) != 0) break;
  }
  r.site = call_site::kCloseFiles;
  r.files.close_files({1, 2});
  return end_program();
}

using ScanFunction = ProgramEnd (*)(MainRoutine&, std::string_view, std::string_view);

// Runs a scan as the run does: the end closes what is still open, and a
// failure while closing is an error too.
Scan scan_with(ScanFunction scan, const std::string& report, const Trouble& trouble, const Seeing& seeing = {}) {
  sim::SimMachine machine;
  prepare(machine, report, trouble, seeing);
  Files files(machine, machine);
  Screen screen(machine, machine, ScreenOutput::redirected);
  Printer printer(files, screen);
  MainRoutine routine{machine, files, printer};
  Scan out;
  try {
    out.exit_code = scan(routine, "C:\\R.TXT", "C:\\S.TXT").exit_code;
    files.close_all();
  } catch (const RunTimeError& error) {
    out.errors.push_back(error.number);
    out.site = routine.site;
    for (;;) {
      try {
        files.close_all();
        break;
      } catch (const RunTimeError& again) {
        out.errors.push_back(again.number);
      }
    }
  }
  out.summary = machine.file("C:\\S.TXT");
  out.echo = machine.standard_output;
  out.calls = file_calls(machine);
  return out;
}

// Both readers and both scans agree on the report; gives the exact lines and
// the line-by-line scan.
std::pair<Lines, Scan> expect_same_untroubled(const std::string& report, const Trouble& trouble = {}) {
  std::pair<Lines, Scan> exact{exact_lines(report, trouble), scan_with(line_by_line_scan, report, trouble)};
  EXPECT_EQ(scanned_lines(report, trouble), exact.first);
  EXPECT_EQ(scan_with(summary_scan, report, trouble), exact.second);
  return exact;
}

// Both readers and both scans agree on the report as it is, and with each
// of a few reads failing and each of a few writes falling short.
void expect_same(const std::string& report, std::mt19937* random = nullptr) {
  const auto check = [&](const Trouble& trouble) { expect_same_untroubled(report, trouble); };
  const auto [lines, scan] = expect_same_untroubled(report);
  const size_t reads = sim::calls_of(lines.calls, sim::Op::read).size();
  const size_t writes = sim::calls_of(scan.calls, sim::Op::write).size();
  std::vector<int> failing_reads = {1, static_cast<int>(reads)};
  std::vector<int> short_writes = {1, static_cast<int>(writes)};
  if (random != nullptr && reads > 2) failing_reads.push_back(1 + static_cast<int>((*random)() % reads));
  if (random != nullptr && writes > 2) short_writes.push_back(1 + static_cast<int>((*random)() % writes));
  for (const int n : failing_reads) {
    SCOPED_TRACE("read " + std::to_string(n) + " fails");
    check(Trouble{n, dos_failure(dos_error::kAccessDenied)});
    check(Trouble{n, critical_failure(critical_code::kNotReady, false)});
  }
  for (const int n : short_writes) {
    SCOPED_TRACE("write " + std::to_string(n) + " falls short");
    check(Trouble{0, {}, n, 100});
    check(Trouble{0, {}, n, 0});
  }
}

// Plain lines, each `width` bytes before its CR LF, filling `bytes` bytes.
std::string filler(size_t bytes, size_t width = 53, char fill = 'x') {
  std::string out;
  while (out.size() < bytes) out += std::string(width, fill) + "\r\n";
  out.resize(bytes);
  return out;
}

// Whole lines of CR LF, `bytes` bytes in all (at least 2).
std::string whole_lines(size_t bytes) {
  std::string out;
  while (bytes - out.size() > 50) out += std::string(40, 'w') + "\r\n";
  out += std::string(bytes - out.size() - 2, 'v') + "\r\n";
  return out;
}

// Each test runs once for each way of scanning.
class LineScan : public testing::EveryWay {};

TEST_P(LineScan, AgreesWithTheLineInputOnEveryLineRule) {
  const std::string m = kMarker;
  const struct {
    const char* name;
    std::string report;
  } cases[] = {
      {"empty", ""},
      {"ctrl-z first", "\x1A" "S U M M A R Y\r\na\r\n"},
      {"crlf", lines_of({"a", m, "b", "\xC0 end", "after"})},
      {"cr alone", lines_of({"a", m, "b", "\xC0"}, "\r")},
      {"lf alone", lines_of({"a", m, "b", "\xC0"}, "\n")},
      {"lf cr, cr cr lf, lf lf cr", "a\n\rb\r\r\nc\n\n\rd\r\n" + m + "\r\nx\n\ry\r\r\n\r\n\xC0\r\n"},
      {"lf nul cr ends the line", m + "\r\na\n\0\rb\r\n"s},
      {"nuls", m + "\0\r\n\0\0\r\nx\0y\0\r\n\0\0\0"s},
      {"marker split by nuls", "a\r\nS U M\0\0 M A\0R Y\r\nb\r\n\xC0\r\n"s},
      {"marker spelled otherwise", "S U M M A R\r\nSUMMARY\r\ns u m m a r y\r\nS U M M A R Y"},
      {"marker and stop in one line", "x\r\n\xC0 S U M M A R Y\r\nafter\r\n"},
      {"stop before the marker", "\xC0\r\n" + m + "\r\nb\r\n"},
      {"ctrl-z inside", m + "\r\nab\x1A" "cd\r\nef\r\n"},
      {"ctrl-z after cr", m + "\r\nab\r\x1A" "cd\r\n"},
      {"cr last byte", m + "\r\nab\r"},
      {"no terminator", m + "\r\nab"},
      {"screen controls in lines", m + "\r\nt\tv\x0B" "f\x0C" "e\x1B[2J\x07\r\n\xC0\r\n"},
      {"crlf at the start", "\r\n\r\n" + m + "\r\n\r\n"},
      {"255 and 256 bytes", m + "\r\n" + std::string(255, 'a') + "\r\n" + std::string(256, 'b') + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(c.report);
  }
}

TEST_P(LineScan, AgreesAtBlockBoundaries) {
  const std::string m = kMarker;
  // Copying lines that go on into the next block, then at the start of the
  // next line a byte with a rule of its own.
  for (const std::string& piece : {"\x1A"s, "\n"s, "\0"s, "\xC0"s, "\r"s, "a\nb"s}) {
    for (size_t at = 500; at < 1100; ++at) {
      SCOPED_TRACE("line start at " + std::to_string(at) + ": " + piece);
      expect_same_untroubled(m + "\r\n" + whole_lines(at - m.size() - 2) + piece + "x\r\nlast\r\n");
    }
  }
  // A lone CR, a lone LF and a NUL at every place of the first blocks, where
  // runs of plain lines are looked at 64 bytes at a time.
  for (const std::string& piece : {"\r"s, "\n"s, "\0"s}) {
    for (size_t at = 0; at < 1100; ++at) {
      SCOPED_TRACE("piece at " + std::to_string(at) + ": " + piece);
      std::string report = m + "\r\n" + filler(at, 45);
      report += piece + "x\r\n" + filler(300, 45);
      expect_same_untroubled(report);
    }
  }
  // Every position of a few bytes that matter around the end of a 512-byte
  // block: CR LF split, a lone CR or LF, a NUL, a Ctrl-Z, the stop byte, and
  // the marker begun in one block and ended in the next.
  const std::string pieces[] = {"\r\n", "\r", "\n", "\n\r", "\0"s, "\x1A", "\xC0", m, "S U\0 M M A R Y"s, "\r\n\r\n"};
  for (const std::string& piece : pieces) {
    for (size_t at = 496; at <= 514; ++at) {
      SCOPED_TRACE("piece at " + std::to_string(at) + ": " + piece);
      const std::string head = m + "\r\n";
      for (const std::string& start : {head, std::string("a\r\n")}) {
        std::string report = start + filler(at - start.size(), 40);
        report += piece + "tail\r\n" + filler(600, 30) + "\xC0 end\r\nafter\r\n";
        expect_same(report);
      }
      // The marker line right after the piece.
      std::string marker_next = "a\r\n";
      marker_next += filler(at - 3, 40) + piece + m + "\r\nb\r\n";
      expect_same(marker_next);
    }
  }
}

TEST_P(LineScan, AgreesOnTheLongestLines) {
  const std::string m = kMarker;
  for (const bool copying : {false, true}) {
    const std::string head = copying ? m + "\r\n" : "head\r\n";
    for (const size_t length : {32765u, 32766u, 32767u, 32768u, 32894u, 32895u, 32896u, 40000u}) {
      SCOPED_TRACE(std::to_string(length) + (copying ? " copying" : " searching"));
      // Ended by CR LF, by CR at the end of the file, and as LF lines that
      // never end; NULs do not count towards the length.
      expect_same(head + std::string(length, 'x') + "\r\nnext\r\n");
      expect_same(head + std::string(length, 'x') + "\r");
      std::string lf_lines;
      while (lf_lines.size() < length) lf_lines += std::string(60, 'y') + "\n";
      lf_lines.resize(length);
      expect_same(head + lf_lines + "\r\n" + m + "\r\n");
      std::string with_nuls(length, 'z');
      for (size_t i = 0; i < with_nuls.size(); i += 3) with_nuls[i] = '\0';
      expect_same(head + with_nuls + "\r\n\xC0\r\n");
    }
  }
}

TEST_P(LineScan, AgreesOnRandomReports) {
  // Bytes drawn with the ones that have rules of their own made common.
  const std::string alphabet = "aaaaaaaaaaaaSSS U M A R Y\r\r\r\n\n\n\0\0\t\x0C\xC4"s;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::string report;
    const size_t size = random() % 4000;
    while (report.size() < size) {
      const uint32_t pick = random() % 100;
      if (pick < 3) {
        report += kMarker;
      } else if (pick < 5) {
        report += "S U M\0 M A\0\0R Y"s;
      } else if (pick < 6) {
        report += '\xC0';
      } else if (pick == 6 && random() % 4 == 0) {
        report += '\x1A';
      } else if (pick < 27) {
        report += filler(random() % 300, 1 + random() % 80);
      } else if (pick < 30) {
        // Lines longer than a block.
        report += filler(random() % 3000, 400 + random() % 800);
      } else {
        report += alphabet[random() % alphabet.size()];
      }
    }
    expect_same(report, &random);
  }
}


// --- every way of seeing the report ---

// Both readers and both scans agree however the scanner sees the report:
// as it is, with reads failing in the middle of what it sees and with
// writes falling short in the middle of a copy.
void expect_same_seen(const std::string& report, const Seeing& seeing, std::mt19937& random) {
  const auto check = [&](const Trouble& trouble) {
    std::pair<Lines, Scan> exact{exact_lines(report, trouble), scan_with(line_by_line_scan, report, trouble)};
    EXPECT_EQ(scanned_lines(report, trouble, seeing), exact.first);
    EXPECT_EQ(scan_with(summary_scan, report, trouble, seeing), exact.second);
    return exact;
  };
  const auto [lines, scan] = check({});
  const auto reads = static_cast<int>(sim::calls_of(lines.calls, sim::Op::read).size());
  const auto writes = static_cast<int>(sim::calls_of(scan.calls, sim::Op::write).size());
  const auto random_one = [&](int count) { return 1 + static_cast<int>(random() % static_cast<uint32_t>(count)); };
  for (const int n : {1, 2, reads / 3, reads / 2, reads - 1, reads, random_one(reads)}) {
    if (n < 1) continue;
    SCOPED_TRACE("read " + std::to_string(n) + " fails");
    check(Trouble{n, dos_failure(dos_error::kAccessDenied)});
    check(Trouble{n, critical_failure(critical_code::kNotReady, false)});
  }
  if (writes == 0) return;
  for (const int n : {1, writes / 2, writes, random_one(writes)}) {
    if (n < 1) continue;
    SCOPED_TRACE("write " + std::to_string(n) + " falls short");
    for (const uint16_t accepted : {0, 100, 511}) check(Trouble{0, {}, n, accepted});
  }
}

// Views as long as they come, and views that end after 1, 2, 3, 7 and 256
// reads (128 KB, the host's block).
std::vector<Seeing> seeings() {
  std::vector<Seeing> out;
  for (const size_t reads : {SIZE_MAX, size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{256}}) out.push_back({reads});
  return out;
}

std::string seeing_name(const Seeing& seeing) {
  return seeing.view_reads == SIZE_MAX ? "whole views" : std::to_string(seeing.view_reads) + " reads a view";
}

// Lines of `size` bytes in all, made by `line`, each ended by CR LF.
template <class Line>
std::string lines_made(std::mt19937& random, size_t size, Line&& line) {
  std::string out;
  while (out.size() < size) out += line(random) + "\r\n";
  return out;
}

std::string lower_line(std::mt19937& random) {
  static const char* const kWords[] = {"the", "of", "orders", "invoice", "total", "shipped", "ledger", "branch",
                                       "north", "month", "customer", "balance", "carried", "forward", "s", "summary"};
  std::string out;
  const size_t want = 20 + random() % 81;
  while (out.size() < want) out += std::string(kWords[random() % std::size(kWords)]) + " ";
  out.resize(want);
  return out;
}

std::string capitals_row(std::mt19937& random, size_t want) {
  static const char* const kCells[] = {"LEEDS", "YORK", "SHEFFIELD", "DERBY", "STOCK", "SPARES", "SUBTOTAL",
                                       "QTY", "1,234.56", "2026-11", "98765", "S", "SUM", "MARY", "Y"};
  std::string out = "\xB3 ";
  while (out.size() + 2 < want) out += std::string(kCells[random() % std::size(kCells)]) + "   ";
  out.resize(want - 1);
  return out + "\xB3";
}

std::string near_miss_row(std::mt19937& random) {
  static const char* const kMisses[] = {"S U M.", "S U M M A R.", "S U M M A R X", "S U M M A R", "S U M M", "S U",
                                        "SUMMARY", "S U M M E R", "S-U-M-M-A-R-Y", "S U M M A RY", "S  U M M A R Y",
                                        "S U M M A R  Y", "S U M M A R S", "S S S", "SS U M"};
  std::string row = capitals_row(random, 20 + random() % 111);
  const std::string miss = kMisses[random() % std::size(kMisses)];
  if (miss == "S U M M A R") return row.substr(0, row.size() - miss.size() - 1) + " " + miss;
  const size_t at = 1 + random() % (row.size() - miss.size() - 1);
  return row.replace(at, miss.size(), miss);
}

std::string with_nuls(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) out += text.substr(i, 3) + '\0';
  return out;
}

std::string summary_after(std::mt19937& random) {
  return std::string(20, ' ') + kMarker + "\r\n" + capitals_row(random, 40) + "\r\n" + lower_line(random) +
         "\r\n\xC0\xC4\xC4\xD9\r\n";
}

// The classes of reports the speed is measured on, small: the summary at
// the end, and the two copies with the marker in the first line.
std::vector<std::pair<std::string, std::string>> bench_classes() {
  std::mt19937 random(1987);
  std::vector<std::pair<std::string, std::string>> out;
  const size_t size = 40000;
  const auto add = [&](std::string name, std::string body) {
    out.emplace_back(std::move(name), body + summary_after(random));
  };
  add("lower-case text", lines_made(random, size, lower_line));
  const auto capitals = [](std::mt19937& r) { return capitals_row(r, 20 + r() % 111); };
  add("capitals in B3h frames", lines_made(random, size, capitals));
  add("a near-miss in every line", lines_made(random, size, near_miss_row));
  add("a NUL in four",
      lines_made(random, size, [](std::mt19937& r) { return with_nuls(capitals_row(r, 16 + r() % 82)); }));
  add("lines of 1-2 bytes",
      lines_made(random, size, [](std::mt19937& r) { return std::string(1 + r() % 2, "AB0-*S"[r() % 6]); }));
  add("lines of about 3,000 bytes",
      lines_made(random, 4 * size, [](std::mt19937& r) { return capitals_row(r, 2900 + r() % 200); }));
  add("lines of about 30,000 bytes",
      lines_made(random, 3 * 30000, [](std::mt19937& r) { return capitals_row(r, 29500 + r() % 1001); }));
  // LF-ended records making lines of exactly the longest, each ended by a
  // CR; then the summary opens, and a line of 40,000 bytes fails.
  std::string records;
  while (records.size() < 3 * 32766) records += "record " + std::to_string(records.size()) + " of the ledger\n";
  std::string lf_lines;
  for (size_t at = 0; at < 2; ++at) lf_lines += records.substr(at * 32766, 32765) + "x\r";
  lf_lines += kMarker + "\r" + records.substr(0, 150) + ".\r" + records.substr(0, 40000) + "\r";
  out.emplace_back("LF lines up to the longest, then error 5", lf_lines);
  const std::string head = std::string(20, ' ') + kMarker + "\r\n";
  out.emplace_back("copy of lower-case text", head + lines_made(random, size, lower_line));
  out.emplace_back("copy of capitals", head + lines_made(random, size, capitals));
  return out;
}

TEST_P(LineScan, AgreesOnTheClassesOfTheSpeedTargetsHoweverTheyAreSeen) {
  std::mt19937 random(3);
  for (const auto& [name, report] : bench_classes()) {
    for (const Seeing& seeing : seeings()) {
      SCOPED_TRACE(name + ", " + seeing_name(seeing));
      expect_same_seen(report, seeing, random);
    }
  }
}

TEST_P(LineScan, AgreesOnTheLongestLinesHoweverTheyAreSeen) {
  const std::string m = kMarker;
  for (const bool copying : {false, true}) {
    const std::string head = copying ? m + "\r\n" : "head\r\n";
    for (const size_t length : {32765u, 32766u, 32767u, 32895u, 32896u, 40000u}) {
      for (const std::string& end : {"\r\n"s, "\r"s, "\rx"s}) {
        // The long line begins in the first view of 128 KB and ends in the next.
        const size_t before = length == 32766u || length == 32767u ? 130000 : 0;
        const std::string report =
            head + filler(before, 57) + "ab\r\n" + std::string(length, 'x') + end + "next\r\n" + filler(1000, 33);
        for (const Seeing& seeing : seeings()) {
          SCOPED_TRACE(std::to_string(length) + (copying ? " copying, " : " searching, ") + seeing_name(seeing) +
                       ", after " + std::to_string(before));
          EXPECT_EQ(scan_with(summary_scan, report, {}, seeing), scan_with(line_by_line_scan, report, {}));
          EXPECT_EQ(scan_with(summary_scan, report, {3, dos_failure(dos_error::kAccessDenied)}, seeing),
                    scan_with(line_by_line_scan, report, {3, dos_failure(dos_error::kAccessDenied)}));
        }
      }
    }
  }
}

TEST_P(LineScan, AgreesOnNearMissesAndTheMarkerAcrossEveryBoundary) {
  // Around the ends of reads, of 64-byte steps and of the host's 128 KB
  // blocks, the marker, near-misses and NULs inside the marker, at every
  // place; before the marker the lines are passed over, after it copied.
  std::mt19937 random(9);
  const std::string pieces[] = {kMarker, "S U M M A R X", "S U M M A R", "S-U-M-M-A-R-Y", "S U M\0 M A\0\0R Y"s,
                                "\xC0", "\r\n", "\x1A"};
  for (const size_t boundary : {512u, 1024u, 131072u}) {
    for (const std::string& piece : pieces) {
      for (size_t at = boundary - 14; at <= boundary + 2; ++at) {
        SCOPED_TRACE("at " + std::to_string(at) + ": " + piece);
        std::string report = filler(at - 3, 61) + "ab " + piece + " cd\r\n" + filler(700, 37);
        report += piece + "\r\n" + filler(300, 29) + "\xC0\r\n";
        const Seeing seeing{boundary == 131072u ? 256u : SIZE_MAX};
        expect_same_untroubled(report);
        EXPECT_EQ(scan_with(summary_scan, report, {}, seeing), scan_with(line_by_line_scan, report, {}));
      }
    }
  }
  // A marker split by NULs, one run of them in each gap, short and long.
  for (size_t gap = 0; gap <= kMarker.size(); ++gap) {
    for (const size_t nuls : {1u, 2u, 63u, 70u, 600u}) {
      SCOPED_TRACE("marker split by " + std::to_string(nuls) + " NULs after its byte " + std::to_string(gap));
      const std::string split = kMarker.substr(0, gap) + std::string(nuls, '\0') + kMarker.substr(gap);
      for (const size_t before : {0u, 50u, 500u}) {
        const std::string report = filler(1000 + before, 43) + "x " + split + " y\r\n" + filler(900, 31);
        for (const Seeing& seeing : seeings()) {
          SCOPED_TRACE(std::to_string(before) + " bytes more before it, " + seeing_name(seeing));
          EXPECT_EQ(scan_with(summary_scan, report, {}, seeing), scan_with(line_by_line_scan, report, {}));
          EXPECT_EQ(scanned_lines(report, {}, seeing), exact_lines(report));
        }
      }
    }
  }
  (void)random;
}

VERIDER_FOR_EVERY_WAY(LineScan);

}  // namespace
}  // namespace verider
