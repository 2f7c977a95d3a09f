#pragma once
// The main routine: the names from the command tail, the input test with its
// not-found report, and the summary scan.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/failure_line.h"
#include "files/files.h"
#include "output/print.h"
#include "runtime/errors.h"

namespace verider {

/// Offsets of the main routine's call sites, each just past its call, as the
/// run-time error report gives them.
namespace call_site {
inline constexpr uint16_t kFirstMatch = 0x0043;
inline constexpr uint16_t kNotFoundBlank = 0x0057;
inline constexpr uint16_t kNotFoundPrefix = 0x0066;
inline constexpr uint16_t kNotFoundName = 0x0072;
inline constexpr uint16_t kNotFoundSuffix = 0x0081;
inline constexpr uint16_t kOpenInput = 0x00A7;
inline constexpr uint16_t kOpenOutput = 0x00BF;
inline constexpr uint16_t kEndOfFile = 0x00CB;
inline constexpr uint16_t kReadLine = 0x00DE;
inline constexpr uint16_t kPrintToFile = 0x0119;
inline constexpr uint16_t kPrintToScreen = 0x0127;
inline constexpr uint16_t kCloseFiles = 0x015C;
}  // namespace call_site

/// The segment at which the main routine's code stands in every report.
inline constexpr uint16_t kCodeSegment = 0x1F3C;

inline constexpr std::string_view kDefaultOutputName = "Summary.KPX";
inline constexpr std::string_view kSummaryMarker = "S U M M A R Y";
inline constexpr std::string_view kStopByte = "\xC0";
inline constexpr size_t kMaxCommandTail = 126;

/// What the main routine works with; `site` is where it stands. `not_found`
/// names the input after the not-found report.
struct MainRoutine {
  Dos& dos;
  Files& files;
  Printer& printer;
  uint16_t site = 0;
  FailureLine not_found{};
};

/// The command tail as the program sees it: leading blanks skipped, up to the
/// first CR or NUL, a-z made capital.
std::string normalise_command_tail(std::string_view raw);

/// The input and output names: split at the first comma, or the whole tail
/// and "Summary.KPX".
std::pair<std::string, std::string> split_names(std::string_view command_tail);

/// 1-based position of `needle` in `text`; 0 when absent or `text` is empty.
size_t position_of(std::string_view text, std::string_view needle);

/// The summary scan: opens the report and the summary file, copies the
/// lines from the first marker line through the first line holding the stop
/// byte, closes both files and gives the normal end (end_program), or raises
/// the first failure (raise_error).
ProgramEnd summary_scan(MainRoutine& routine, std::string_view input_name, std::string_view output_name);

/// Runs the main routine: its normal end (status 0, or 1 after the not-found
/// report), or the first failure raised.
ProgramEnd main_routine(MainRoutine& routine);

}  // namespace verider
