#pragma once
// A small reference of the report's line rules and of the summary scan,
// written apart from the program so that the fuzzers can compare the two.

#include <string>
#include <string_view>
#include <vector>

namespace verider::reference {

inline constexpr size_t kLongestLine = 32766;

struct ReportLines {
  std::vector<std::string> lines;
  /// The line after the last one is longer than the longest line: reading
  /// it fails.
  bool too_long = false;
};

/// The lines of a report file: its data ends at the first Ctrl-Z; a CR ends
/// a line unless the byte before it is a LF kept in the line; a LF right
/// after a CR that ended a line belongs to no line; NUL bytes are dropped;
/// a last line without a CR is a line too.
ReportLines report_lines(std::string_view bytes);

struct Summary {
  /// The summary file: every copied line followed by CR LF.
  std::string file;
  /// The echo on redirected standard output: the same, with every CR and
  /// LF inside a line written as CR LF.
  std::string echo;
  /// The scan met a line that is too long to read (run-time error 5).
  bool too_long = false;
};

/// The lines from the first one holding "S U M M A R Y" through the first
/// one holding C0h (a line holding C0h before the marker ends the scan with
/// nothing copied), or to the end of the report.
Summary summary_of(std::string_view report);

}  // namespace verider::reference
