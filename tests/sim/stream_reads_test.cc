// The whole program on a report whose bytes arrive in pieces, as through a
// pipe, where a read may give fewer bytes than asked before the end: the
// summary file, the echo and the exit status must be those of the same
// bytes read from a file, wherever the pieces end.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <string>

#include "sim_machine.h"
#include "test_support.h"

namespace verider {
namespace {

using namespace std::string_literals;
using testing::machine_with_report;
using testing::run_program;

const std::string kMarker = "S U M M A R Y";

// The defaulted == covers all three members. The summary is optional so that a run that makes no
// file differs from one that makes an empty file.
struct Outcome {
  int status = -1;
  std::optional<std::string> summary;
  std::string echo;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Each call builds its own machine, so nothing carries over from one run to the next. An empty set
// of piece ends gives the plain file that the other runs are held against.
Outcome outcome_of(const std::string& report, const std::set<size_t>& piece_ends) {
  sim::SimMachine machine = machine_with_report(report);
  machine.piece_ends = piece_ends;
  Outcome out;
  out.status = run_program(machine);
  out.summary = machine.file("C:\\WORK\\S.TXT");
  out.echo = machine.standard_output;
  return out;
}

// GoogleTest finds this by its name and argument type when a comparison fails. It prints sizes,
// not bytes; a missing summary and an empty one both show as 0 bytes.
void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << "status " << outcome.status << ", summary of " << (outcome.summary ? outcome.summary->size() : 0)
       << " bytes, echo of " << outcome.echo.size() << " bytes";
}

// The number at the end makes each line unique, so a line lost, doubled or moved shows in the
// comparison: lines("x", 2) is "x 0", CR LF, "x 1", CR LF.
std::string lines(const std::string& text, size_t count) {
  std::string out;
  for (size_t n = 0; n < count; ++n) out += text + " " + std::to_string(n) + "\r\n";
  return out;
}

// Pieces that end after every `size` bytes.
std::set<size_t> every(size_t size, size_t total) {
  std::set<size_t> out;
  // `size` must be above 0 or the loop never ends. The end of the report is left out: a size of
  // 511 and a total of 1200 give 511 and 1022.
  for (size_t at = size; at < total; at += size) out.insert(at);
  return out;
}

// Pieces that end right after, or right before, each byte `byte`.
std::set<size_t> around(const std::string& report, char byte, bool after) {
  std::set<size_t> out;
  for (size_t at = report.find(byte); at != std::string::npos; at = report.find(byte, at + 1)) {
    out.insert(after ? at + 1 : at);
  }
  return out;
}

std::set<size_t> random_pieces(size_t total, size_t longest, unsigned seed) {
  std::mt19937 random(seed);
  std::set<size_t> out;
  // Each step is 1 to `longest` bytes, so `at` moves on every time; `longest` must not be 0. The
  // seed fixes the layout.
  for (size_t at = 1 + random() % longest; at < total; at += 1 + random() % longest) out.insert(at);
  return out;
}

TEST(StreamReads, EveryReportComesOutAsFromAFileWhereverItsPiecesEnd) {
  const std::string m = kMarker;
  // A CR as the 512th byte, its LF the first of the next read.
  std::string cr_at_boundary = "head\r\n" + m + "\r\n";
  // The first two lines take 6 + 15 = 21 bytes, so 490 of x bring the text to 511 and put the CR
  // at offset 511, the LF at 512.
  cr_at_boundary += std::string(511 - cr_at_boundary.size(), 'x') + "\r\nnext\r\n\xC0\r\nafter\r\n";
  const struct {
    const char* name;
    std::string report;
  } cases[] = {
      {"CR LF lines", lines("before", 40) + m + "\r\n" + lines("inside", 300) + "\xC0\xC4\xD9\r\n" + lines("after", 20)},
      {"CR at a 512-byte boundary", cr_at_boundary},
      {"lone CRs and LFs, LF CR, CR LF CR LF", m + "\r\na\rb\nc\n\rd\r\n\r\ne\n\n\rf\r\r\n" + lines("x", 80) + "\xC0\r"},
      {"Ctrl-Z ends the data", m + "\r\n" + lines("inside", 100) + "cut \x1A here\r\n\xC0\r\n"},
      {"NULs in and between lines", "\0\0"s + m + "\r\n" + lines("a\0b", 100) + "\0\0\0\r\n\xC0\0\r\n"s},
      {"a line over 32,766 bytes: error 5", m + "\r\n" + lines("open", 50) + std::string(40000, 'y') + "\r\n\xC0\r\n"},
      {"the longest line", m + "\r\n" + std::string(32766, 'z') + "\r\n\xC0\r\n"},
      {"LF-only lines grow past the longest", lines("no", 10) + m + "\n" + std::string(33000, 'l') + "\n\xC0\n"},
      {"no marker", lines("plain", 500)},
      {"C0h before the marker", lines("a", 30) + "\xC0\r\n" + m + "\r\n" + lines("b", 30)},
      {"summary from the first line to the end", m + "\r\n" + lines("copied", 2000)},
      {"empty report", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& report = c.report;
    const Outcome from_file = outcome_of(report, {});
    // Pieces of 511 and 513 bytes drift one byte further from the multiples of 512 each time (511,
    // 1022, 1533 against 512, 1024, 1536), so their ends fall at many places within a 512-byte
    // block.
    const struct {
      std::string name;
      std::set<size_t> ends;
    } layouts[] = {
        {"one byte a piece", every(1, report.size())},
        {"pieces of 511 bytes", every(511, report.size())},
        {"pieces of 513 bytes", every(513, report.size())},
        {"pieces of 4096 bytes", every(4096, report.size())},
        {"a piece ends after each CR", around(report, '\r', true)},
        {"a piece ends before each CR", around(report, '\r', false)},
        {"a piece ends after each LF", around(report, '\n', true)},
        {"random pieces up to 600 bytes", random_pieces(report.size(), 600, 1)},
        {"random pieces up to 5000 bytes", random_pieces(report.size(), 5000, 2)},
    };
    for (const auto& layout : layouts) {
      SCOPED_TRACE(layout.name);
      EXPECT_EQ(outcome_of(report, layout.ends), from_file);
    }
  }
}

TEST(StreamReads, RandomReportsInRandomPiecesComeOutAsFromAFile) {
  const std::string fragments[] = {"\r\n", "\r", "\n", "\n\r", "\0"s, "\x1A", "\xC0", kMarker, "S U\0 M M A R Y"s,
                                   "text", "\xB3 12.50 \xB3", std::string(700, 'w')};
  // One generator with a fixed seed feeds all rounds, so a failing round comes back in a rerun of
  // the same build, provided the rounds before it run too.
  std::mt19937 random(1987);
  for (int round = 0; round < 300; ++round) {
    std::string report;
    const size_t count = 1 + random() % 60;
    for (size_t n = 0; n < count; ++n) {
      // The Ctrl-Z rarely, so that most reports are read to their end.
      const std::string& fragment = fragments[random() % std::size(fragments)];
      // A skipped pick still uses up its turn, so a report may have fewer than `count` fragments.
      // About 1 pick in 48 adds a Ctrl-Z: 1 in 12 times 1 in 4.
      if (fragment == "\x1A" && random() % 4 != 0) continue;
      report += fragment;
    }
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(outcome_of(report, random_pieces(report.size(), 1 + random() % 900, random())), outcome_of(report, {}));
  }
}

}  // namespace
}  // namespace verider
