#pragma once
// The lines of an input file by block scanning. A LineScanner gives the same
// lines as end_of_file, select_input and read_line, makes the same DOS reads
// at the same moments and raises the same errors. A file on disk is looked
// at where DOS shows the bytes of its next reads (read_view), 64 bytes at a
// step; the reads are made (take_reads) as the line input would have made
// them, and the entry's buffer and position become those the line input
// would have left wherever it takes over. A device is read by the line input
// itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/files.h"
#include "lines/line_pass.h"
#include "lines/scan_ways.h"

namespace verider {

class LineScanner {
 public:
  /// The lines of file `number`, passed over in the way in use
  /// (way_in_use()). Raises 52 for a number not open, 54 for a file open
  /// for output.
  LineScanner(Files& files, uint16_t number);

  /// end_of_file: true when no data byte is left. May read the next block.
  bool at_end();
  /// select_input and read_line: the next line, valid until the next call.
  std::string_view read_line();
  /// Reads on as read_line would, keeping nothing, while the lines hold
  /// neither `needle` nor `stop`, and returns the first line that may hold
  /// one (the caller tests what it gets); a line that is too long raises 5
  /// where the line input would. Returns none, having read no further, at
  /// the end of the data or where the end-of-file test would read the next
  /// block. `needle` (2 to 64 bytes) must hold no CR, LF, NUL or Ctrl-Z, nor
  /// `stop`.
  std::optional<std::string_view> next_line_with(std::string_view needle, uint8_t stop);
  /// The lines ahead that need no rule of their own: each ends in CR LF and
  /// holds no other CR or LF, no NUL, no Ctrl-Z and no `stop`, and has fewer
  /// than `shorter_than` (at least 64) bytes before its CR LF. They count as
  /// read, but the DOS reads in them are not made yet: next_read() tells
  /// where the next one begins, and take_read() makes it, so that the
  /// caller makes each read when the line holding that byte is read. Valid
  /// until the next call other than those two. Empty when the next line is
  /// not such a line (read_line reads it) or where the end-of-file test
  /// comes next.
  std::string_view plain_lines(uint8_t stop, size_t shorter_than);
  /// The offset in the lines plain_lines() gave last where the next read's
  /// bytes begin; npos when they hold no read still to make.
  size_t next_read() const;
  void take_read();

 private:
  bool in_view() const { return !view_.empty(); }
  const uint8_t* stretch() const { return in_view() ? view_.data() : entry_.buffer.data(); }
  size_t stretch_size() const { return in_view() ? view_.size() : entry_.buffer_fill; }
  size_t stretch_at() const { return in_view() ? at_ : entry_.buffer_position; }
  void set_stretch_at(size_t at) {
    if (in_view()) {
      at_ = at;
    } else {
      entry_.buffer_position = static_cast<uint16_t>(at);
    }
  }
  /// The room for the bytes of a line held, made on first use.
  uint8_t* held();
  /// Makes the view's reads up to the `count`th.
  void take_through(size_t count);
  /// Reading goes on at `at` of the bytes being read; out of a view, the
  /// reads through the block holding `at` are made and that block is the
  /// entry's buffer.
  void settle_at(size_t at);
  /// The bytes being read are used up: the next ones are a view when DOS
  /// shows one, else, inside a line, the next block read into the buffer.
  /// False when there are none: at the end of the data, or at the start of
  /// a line when the end-of-file test is to read on.
  bool next_stretch(bool line_start);
  /// Keeps the bytes of the line going on past the bytes being read.
  void hold(LineTrack& track);
  /// The line input takes over inside the line at `at`: the line's bytes
  /// before it are stored, NULs dropped; `track` is the line's at `at`.
  void hand_over(size_t at, const LineTrack& track);
  /// A plain line that goes on past the bytes being read, from `at`: given
  /// whole when it ends as plainly in the next view; otherwise read_line
  /// finishes it.
  std::string_view plain_line_across(size_t at, uint8_t stop, size_t shorter_than);

  void begin_line();
  std::string_view finish_line();
  /// Goes past a line's ending CR, whose next byte is at `position`: a LF
  /// there is swallowed, reading the next block for it when need be. False
  /// when the data ends there.
  bool after_line_end(size_t position);
  size_t stored(size_t position) const { return line_.size() + position - segment_; }
  /// Whether the line's byte before `position` in the buffer, or its last
  /// one in the block before, is a LF.
  bool follows_line_feed(const uint8_t* block, size_t position) const;
  void keep(size_t position);
  std::string_view complete(size_t end);

  Files& files_;
  uint16_t number_;
  FileEntry& entry_;
  const ScanWay& way_;
  // The line being read by the line input. Its stored bytes are those in
  // line_ followed by the buffer's bytes from segment_ on.
  std::string line_;
  size_t segment_ = 0;
  // Where the line's bytes in the buffer begin, and whether the byte before
  // them (the line's last one in the block before) is a LF.
  size_t begin_ = 0;
  bool line_feed_before_ = false;
  // The view being read: the bytes DOS showed, of whose reads the first
  // taken_ are made, and where reading stands in them.
  std::span<const uint8_t> view_;
  size_t taken_ = 0;
  size_t at_ = 0;
  // The bytes, as read, of a line passed over while it goes on past the
  // bytes being read.
  std::unique_ptr<uint8_t[]> held_;
  size_t held_size_ = 0;
  // The lines plain_lines() gave last: their size, and where the view's
  // bytes stand in them (a view's offset plus this is theirs).
  size_t plain_size_ = 0;
  int64_t plain_origin_ = 0;
  // A line has been begun and read_line finishes it.
  bool in_line_ = false;
};

}  // namespace verider
