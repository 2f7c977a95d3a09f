/*
 * Splits a report into lines with a byte-by-byte state machine, then picks from those lines what a
 * summary run copies and echoes. The selection works on the finished lines, so both results follow
 * the same line rules.
 */
#include "line_rules.h"

namespace verider::reference {

ReportLines report_lines(std::string_view bytes) {
  ReportLines out;
  const std::string_view data = bytes.substr(0, bytes.find('\x1A'));
  // What the previous byte was, as far as the next one cares.
  enum class Before { other, kept_lf, ending_cr } before = Before::other;
  std::string line;
  bool open = false;
  for (const char b : data) {
    if (before == Before::ending_cr && b == '\n') {
      before = Before::other;
      continue;
    }
    // Set before the NUL test, so a tail of nothing but NULs still counts as an empty last line.
    open = true;
    if (b == '\r' && before != Before::kept_lf) {
      out.lines.push_back(std::move(line));
      line.clear();
      open = false;
      before = Before::ending_cr;
      continue;
    }
    before = b == '\n' ? Before::kept_lf : Before::other;
    if (b != '\0') line.push_back(b);
    if (line.size() > kLongestLine) {
      out.too_long = true;
      return out;
    }
  }
  if (open) out.lines.push_back(std::move(line));
  return out;
}

Summary summary_of(std::string_view report) {
  const ReportLines read = report_lines(report);
  Summary out;
  bool copying = false;
  for (const std::string& line : read.lines) {
    if (line.find("S U M M A R Y") != std::string::npos) copying = true;
    if (copying) {
      out.file += line + "\r\n";
      for (const char c : line) out.echo += c == '\r' || c == '\n' ? std::string("\r\n") : std::string(1, c);
      out.echo += "\r\n";
    }
    // Returns before too_long is copied: an over-long line after the stop line is not reported.
    if (line.find('\xC0') != std::string::npos) return out;
  }
  out.too_long = read.too_long;
  return out;
}

}  // namespace verider::reference
