#include "app/main_routine.h"

#include <optional>

#include "app/input_lookup.h"
#include "lines/line_scan.h"
#include "platform/dos_names.h"
#include "platform/exit_status.h"

namespace verider {

namespace {

constexpr uint16_t kReportFile = 1;
constexpr uint16_t kSummaryFile = 2;
constexpr uint16_t kReportMode = 0x4101;   // input, access read, deny none
constexpr uint16_t kSummaryMode = 0x0002;  // output, nothing else given

ProgramEnd not_found_report(MainRoutine& r, std::string_view input_name) {
  r.site = call_site::kNotFoundBlank;
  r.printer.print_text(" ", Ending::end_line);
  r.site = call_site::kNotFoundPrefix;
  r.printer.print_text("REZodu: ERROR! Input File (", Ending::keep_line);
  r.site = call_site::kNotFoundName;
  r.printer.print_text(input_name, Ending::keep_line);
  r.site = call_site::kNotFoundSuffix;
  r.printer.print_text(") NOT FOUND! ....", Ending::end_line);
  r.printer.sound_signal();
  r.printer.sound_signal();
  r.not_found = not_found_line(input_name);
  // A missing report is no success: scripts must not go on with an old summary.
  return end_program(exit_status::kNotFound);
}

}  // namespace

ProgramEnd summary_scan(MainRoutine& r, std::string_view input_name, std::string_view output_name) {
  r.site = call_site::kOpenInput;
  r.files.open_file(input_name, kReportFile, -1, kReportMode);
  r.site = call_site::kOpenOutput;
  r.files.open_file(output_name, kSummaryFile, -1, kSummaryMode);

  r.site = call_site::kEndOfFile;
  LineScanner report(r.files, kReportFile);
  float copy_flag = 0;
  for (;;) {
    if (copy_flag != 0) {
      // Lines that need no rule of their own are copied many at a time, the
      // reads in them made as each line is read.
      r.site = call_site::kReadLine;
      const std::string_view lines = report.plain_lines(static_cast<uint8_t>(kStopByte.front()), kDefaultBufferSize);
      if (!lines.empty()) {
        r.site = call_site::kPrintToFile;
        r.printer.copy_lines(kSummaryFile, lines, report);
        continue;
      }
    }
    std::optional<std::string_view> current_line;
    if (copy_flag == 0) {
      // Lines without the marker or the stop byte change nothing until then;
      // reading through them reads only inside lines.
      r.site = call_site::kReadLine;
      current_line = report.next_line_with(kSummaryMarker, static_cast<uint8_t>(kStopByte.front()));
    }
    if (!current_line) {
      r.site = call_site::kEndOfFile;
      if (report.at_end()) break;
      r.site = call_site::kReadLine;
      current_line = report.read_line();
    }
    if (position_of(*current_line, kSummaryMarker) != 0) copy_flag = -1;
    if (copy_flag != 0) {
      r.site = call_site::kPrintToFile;
      r.printer.select_output(kSummaryFile);
      r.printer.print_text(*current_line, Ending::end_line);
      r.site = call_site::kPrintToScreen;
      r.printer.print_text(*current_line, Ending::end_line);
    }
    if (position_of(*current_line, kStopByte) != 0) break;
  }
  r.site = call_site::kCloseFiles;
  r.files.close_files({kReportFile, kSummaryFile});
  return end_program();
}

std::string normalise_command_tail(std::string_view raw) {
  raw = raw.substr(0, kMaxCommandTail);
  size_t start = 0;
  while (start < raw.size() && raw[start] == ' ') ++start;
  size_t end = start;
  while (end < raw.size() && raw[end] != '\r' && raw[end] != '\0') ++end;
  return upper_bytes(raw.substr(start, end - start));
}

std::pair<std::string, std::string> split_names(std::string_view command_tail) {
  // The comma position is a single-precision number, as the routine keeps it.
  const auto comma_position = static_cast<float>(position_of(command_tail, ","));
  if (comma_position == 0) return {std::string(command_tail), std::string(kDefaultOutputName)};
  const auto before = static_cast<size_t>(comma_position - 1);
  const auto after = static_cast<size_t>(comma_position + 1);
  return {std::string(command_tail.substr(0, before)), std::string(command_tail.substr(after - 1))};
}

size_t position_of(std::string_view text, std::string_view needle) {
  if (text.empty()) return 0;
  const size_t at = text.find(needle);
  return at == std::string_view::npos ? 0 : at + 1;
}

ProgramEnd main_routine(MainRoutine& r) {
  const std::string command_tail = normalise_command_tail(r.dos.command_tail());
  const auto [input_name, output_name] = split_names(command_tail);
  r.site = call_site::kFirstMatch;
  if (first_match(r.dos, input_name).empty()) return not_found_report(r, input_name);
  return summary_scan(r, input_name, output_name);
}

}  // namespace verider
