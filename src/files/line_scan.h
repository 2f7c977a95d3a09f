#pragma once
// The lines of an input file by block scanning. A LineScanner gives the same
// lines as end_of_file, select_input and read_line, makes the same DOS reads
// at the same moments and raises the same errors; it finds the bytes that
// have a rule of their own (CR, NUL, Ctrl-Z) many at a time, and passes over
// the lines that its caller need not see without gathering them. Only a file
// on disk is read by blocks; a device is read by the line input itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "files/byte_scan.h"
#include "files/files.h"

namespace verider {

class LineScanner {
 public:
  /// The lines of file `number`. Raises 52 for a number not open, 54 for a
  /// file open for output.
  LineScanner(Files& files, uint16_t number);

  /// end_of_file: true when no data byte is left. May read the next block.
  bool at_end();
  /// select_input and read_line: the next line, valid until the next call.
  std::string_view read_line();
  /// Reads on as read_line would, keeping nothing, while the lines hold
  /// neither `needle` nor `stop`, and returns the first line that does; a
  /// line is returned too when the needle may stand across a block boundary,
  /// so the caller tests what it gets. Returns none, having read no further,
  /// at the end of the data or where the end-of-file test would read the next
  /// block. `needle` must not begin with CR, LF, NUL or Ctrl-Z, nor be `stop`.
  std::optional<std::string_view> next_line_with(std::string_view needle, uint8_t stop);
  /// Reads on while the lines need no rule of their own: each ends in CR LF
  /// and holds no other CR or LF, no NUL, no Ctrl-Z and no `stop`. The result
  /// is their bytes with their CR LF, valid until the next call: the whole
  /// such lines in the buffer, or one that goes on into the next block (read
  /// for it) together with those that follow it there. Empty when the next
  /// line is not such a line, for read_line to read it or its rest, or where
  /// the end-of-file test comes next.
  std::string_view plain_lines(uint8_t stop);

 private:
  void begin_line();
  std::string_view finish_line();
  bool pass_line(const ByteSet& watch, std::string_view needle, uint8_t stop);
  bool hand_over(const uint8_t* block, size_t position);
  /// Another way of reading takes over from plain_lines: the block it read
  /// elsewhere goes back in the buffer, and what it found after its lines
  /// is forgotten.
  void leave_plain_lines();
  /// Goes on inside a line whose first `count` bytes, plain ones, are given,
  /// at `position` in the buffer.
  void continue_line(const uint8_t* stored, size_t count, size_t position);
  /// Goes past a line's ending CR, whose next byte is at `position`: a LF
  /// there is swallowed, reading the next block for it when need be. False
  /// when the data ends there.
  bool after_line_end(size_t position);
  size_t stored(size_t position) const { return line_.size() + position - segment_; }
  /// Whether the line's byte before `position` in `block`, or its last one
  /// in the block before, is a LF.
  bool follows_line_feed(const uint8_t* block, size_t position) const;
  void keep(size_t position);
  /// keep(), and the NULs of everything kept dropped.
  void keep_without_nuls(size_t position);
  std::string_view complete(size_t end);

  Files& files_;
  uint16_t number_;
  FileEntry& entry_;
  /// A line has been begun and read_line finishes it.
  bool in_line_ = false;
  // The line being read. Its stored bytes are those in line_ followed by the
  // buffer's bytes from segment_ on; they go into line_ when the line goes on
  // past the buffer or holds a NUL.
  std::string line_;
  size_t segment_ = 0;
  // Where the line's bytes in the buffer begin, and whether the byte before
  // them (the line's last one in the block before) is a LF.
  size_t begin_ = 0;
  bool line_feed_before_ = false;
  // The bytes of a line passed over, as they were read, while it goes on
  // past its block: all of its bytes in earlier blocks.
  std::unique_ptr<uint8_t[]> held_;
  size_t held_size_ = 0;
  // Where the plain start of a line was found after the lines plain_lines
  // gave last, while the buffer still holds them.
  static constexpr size_t kUnknown = ~size_t{0};
  size_t plain_rest_at_ = kUnknown;
  // Plain lines that go on into the next block, with that block read in
  // behind them; block_ is where the block is while plain_lines reads on.
  std::unique_ptr<uint8_t[]> plain_;
  const uint8_t* block_ = nullptr;
};

}  // namespace verider
