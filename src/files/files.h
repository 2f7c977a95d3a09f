#pragma once
// Opening and closing the program's files, and writing out output buffers.
// Every refusal of DOS ends the run with its numbered run-time error.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "files/devices.h"
#include "files/file_table.h"
#include "platform/bios.h"
#include "platform/dos.h"

namespace verider {

/// Where a write-out happens: a refused write inside close_files closes the
/// file first; one during a print statement leaves it open for the end.
enum class WriteOut { print_statement, closing };

class Files {
 public:
  Files(Dos& dos, Bios& bios);

  /// Opens `name` as file `number`. mode_word: file mode in bits 0-7, access
  /// in 8-11, sharing in 12-15; record_length -1 for the default buffer. A
  /// device name (KYBD:, SCRN:, CONS:, COM1:, COM2:, LPT1: to LPT3:, PIPE:)
  /// opens its device. Raises 5, 7, 52, 53, 54, 55, 57, 64, 67, 68, 70, 73,
  /// 75, 76 or 80, or a memory-damage condition for a serial port's buffer.
  void open_file(std::string_view name, uint16_t number, int16_t record_length, uint16_t mode_word);
  /// Closes the listed files, the last listed first; numbers not open are
  /// skipped. Output is written out first. Raises 57, 61, 70 or 75, or a
  /// memory-damage condition when a serial port's buffer cannot be freed.
  void close_files(std::initializer_list<uint16_t> numbers);
  void close_files(std::span<const uint16_t> numbers);
  /// Closes every file still open, as close_files does.
  void close_all();

  /// Writes out an output entry's buffer, with its pending truncation first.
  void flush_buffer(FileEntry& entry, WriteOut where);
  /// The write-out of a full buffer holding `bytes` (as many as the buffer
  /// takes), made straight from them; the entry's buffer is empty.
  void write_out(FileEntry& entry, std::span<const uint8_t> bytes, WriteOut where);
  /// One checked DOS write of `bytes` to the entry's handle, with the rules
  /// of flush_buffer (the long-text write of the print statement).
  void write_checked(FileEntry& entry, std::span<const uint8_t> bytes, WriteOut where);

  FileEntry* find(uint16_t number) const { return table_.find(number); }

  /// The file selected for the next line input, if any.
  FileEntry* current_input = nullptr;

  Dos& dos() const { return dos_; }
  /// 70 after a sharing or lock violation (DOS 3 or later), else 75.
  uint16_t access_denied_error() const;

 private:
  void disk_open(const std::string& path, uint8_t number, uint8_t mode, uint8_t sharing, uint8_t access,
                 uint16_t buffer_size);
  Handle open_or_create(const std::string& path, uint8_t mode, uint8_t dos_mode);
  [[noreturn]] void drop_and_raise(FileEntry& entry, uint16_t error);
  void close_entry(FileEntry& entry);

  Dos& dos_;
  DosVersion version_;
  FileTable table_;
  Devices devices_;
};

}  // namespace verider
