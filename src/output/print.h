#pragma once
// The print statement: texts to a file or to the screen, with the line end
// of the channel, the fit rule for channels with a width, and the signal.

#include <cstdint>
#include <optional>
#include <string_view>

#include "files/files.h"
#include "output/device_channels.h"
#include "output/screen.h"

namespace verider {

class LineScanner;

enum class Ending { end_line, keep_line };

class Printer {
 public:
  Printer(Files& files, Screen& screen);

  /// Makes file `number` the channel of the statement. Raises 52 for a
  /// number not open, 54 for a file open for input.
  void select_output(uint16_t number);
  /// Writes the text to the channel; end_line adds the channel's line end and
  /// ends the statement (the channel is the screen again). Raises the errors
  /// of the write-out (57, 61, 70, 75, critical errors), and 68 for a
  /// printer that refuses a byte.
  void print_text(std::string_view text, Ending ending);
  /// The copy of several lines as read: for each line of `lines` (each
  /// ending in CR LF, holding no other CR or LF, and shorter than a buffer
  /// of kDefaultBufferSize before its CR LF) in turn, the reads that
  /// reading it makes (`source`'s, as LineScanner::plain_lines() gave the
  /// lines), select_output(number), print_text(line, end_line), then
  /// print_text(line, end_line) to the screen. The bytes, the DOS calls and
  /// their order, and the line at which a write-out fails, are those of the
  /// single statements; only the calls are fewer where their order allows.
  /// Raises what select_output and print_text raise.
  void copy_lines(uint16_t number, std::string_view lines, LineScanner& source);
  /// The bell: 07h through DOS direct console output, unchecked.
  void sound_signal();

 private:
  /// The channel's width and column for the fit rule; none without a width.
  std::optional<FitPlace> fit_place() const;
  void write(std::string_view bytes);
  void write_line_end(FileEntry* entry);
  void buffered_write(FileEntry& entry, std::string_view bytes);
  void echo_lines(std::string_view lines);

  Files& files_;
  Screen& screen_;
  DeviceChannels devices_;
  FileEntry* channel_ = nullptr;
};

}  // namespace verider
