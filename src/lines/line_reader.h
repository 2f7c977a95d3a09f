#pragma once
// Lines of an input file: a carriage return ends a line and swallows a line
// feed after it, a lone line feed belongs to the line, NUL bytes are dropped,
// and the first Ctrl-Z ends the data of a file.

#include <cstdint>
#include <string>
#include <string_view>

#include "files/files.h"
#include "lines/line_bytes.h"

namespace verider {

inline constexpr size_t kWorkArea = 255;

/// The entry of file `number` to be read. Raises 52 for a number not open,
/// 54 for a file open for output.
FileEntry& input_entry(Files& files, uint16_t number);

/// -1 when no data byte is left in the file, else 0; consumes nothing.
/// Raises 52 for a number not open, 54 for a file open for output.
int16_t end_of_file(Files& files, uint16_t number);

/// Makes the file the input of the next read_line. Raises 52, or 62 for a
/// file open for output.
void select_input(Files& files, uint16_t number);

/// One DOS read of the buffer size into the entry's buffer, made when its
/// bytes are used up: false, with `data available` cleared, when DOS gives
/// none. Raises 57 for a character device, the access-denied rule (70, 75)
/// for a file, or the run-time error of a critical error.
bool refill_buffer(Files& files, FileEntry& entry);

/// Reads the next line of the selected file into `destination`. The prompt
/// plays no part for a file. Raises 62 at the end of the data, 5 for a line
/// longer than 32,766 bytes, 14 when there is no memory for it, and the
/// read errors (57, 70, 75, critical errors).
void read_line(Files& files, std::string_view prompt, std::string& destination);

}  // namespace verider
