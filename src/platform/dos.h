#pragma once
// The DOS services the program uses, as one narrow interface. The host
// implementation maps them onto Linux; the tests run the program against a
// simulated machine that implements the same interface.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_result.h"

namespace verider {

using Handle = uint16_t;

inline constexpr Handle kStdin = 0;
inline constexpr Handle kStdout = 1;

struct DosVersion {
  uint8_t major = 5;
  uint8_t minor = 0;
};

/// Bits of the device information word (INT 21h function 44h).
namespace device_bits {
inline constexpr uint16_t kConsoleInput = 0x0001;
inline constexpr uint16_t kConsoleOutput = 0x0002;
inline constexpr uint16_t kRawMode = 0x0020;
inline constexpr uint16_t kCharacterDevice = 0x0080;
}  // namespace device_bits

/// The line settings of a serial port: baud rate, parity ('N', 'E' or 'O'),
/// data bits (5-8) and stop bits (1 or 2).
struct SerialSettings {
  uint32_t baud = 9600;
  char parity = 'N';
  uint8_t data_bits = 8;
  uint8_t stop_bits = 1;
  friend bool operator==(const SerialSettings&, const SerialSettings&) = default;
};

/// File attribute bits as DOS keeps them in directory entries.
namespace attribute {
inline constexpr uint8_t kReadOnly = 0x01;
inline constexpr uint8_t kHidden = 0x02;
inline constexpr uint8_t kSystem = 0x04;
inline constexpr uint8_t kVolume = 0x08;
inline constexpr uint8_t kDirectory = 0x10;
inline constexpr uint8_t kArchive = 0x20;
}  // namespace attribute

/// The 43-byte area that find first fills, in DOS's layout: attribute at 15h,
/// name (NAME.EXT, NUL-terminated, up to 13 bytes) at 1Eh.
struct FindRecord {
  static constexpr size_t kAttributeOffset = 0x15;
  static constexpr size_t kNameOffset = 0x1E;
  static constexpr size_t kNameSize = 13;
  std::array<uint8_t, 43> bytes{};

  /// The name at offset 1Eh, up to its NUL.
  std::string name() const;
  /// Stores the attribute and the name (cut to 12 bytes) in DOS's layout.
  void fill(uint8_t attributes, std::string_view name);
};

/// A far address (segment:offset), as an interrupt vector holds its handler.
struct FarPointer {
  uint16_t segment = 0;
  uint16_t offset = 0;
  friend bool operator==(const FarPointer&, const FarPointer&) = default;
};

/// Which host file a path denotes, for telling that two names are one file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// DOS services (INT 21h). Every call returns a value or a DOS failure, and
/// nothing is global. Nothing here throws, except std::bad_alloc when the
/// host runs out of memory in a call.
class Dos {
 public:
  virtual ~Dos() = default;

  /// Function 30h: the DOS version.
  virtual DosVersion version() = 0;
  /// The command tail as DOS leaves it at PSP offset 81h: at most 126 bytes
  /// followed by a carriage return.
  virtual std::string command_tail() = 0;
  /// The environment strings ("NAME=value"), in their order.
  virtual std::vector<std::string> environment() = 0;

  /// Function 19h: the current drive, 0 = A.
  virtual uint8_t current_drive() = 0;
  /// Function 36h, used only to learn whether a drive exists (1 = A): false
  /// where DOS answers FFFFh. Fails only with a critical error.
  virtual DosResult<bool> drive_exists(uint8_t drive) = 0;
  /// Function 47h: the current directory of a drive (0 = current, 1 = A),
  /// without drive and leading backslash. Fails with 15 (invalid drive).
  virtual DosResult<std::string> current_directory(uint8_t drive) = 0;
  /// Functions 1Ah and 4Eh: the first entry matching a path whose last
  /// component may hold "*" and "?", with the search attributes. Fills the
  /// record; fails with 2, 3 or 18 when nothing matches.
  virtual DosResult<void> find_first(std::string_view path, uint8_t attributes,
                                     FindRecord& record) = 0;

  /// Function 3Dh: opens an existing file or device; mode = access code in
  /// bits 0-2, sharing in bits 4-6. Fails with 2, 3, 4, 5 and others.
  virtual DosResult<Handle> open(std::string_view path, uint8_t mode) = 0;
  /// Function 3Ch: creates a file, or cuts an existing one to length zero.
  virtual DosResult<Handle> create(std::string_view path, uint16_t attributes) = 0;
  /// Function 3Eh.
  virtual DosResult<void> close(Handle handle) = 0;
  /// Function 3Fh: the count read, 0 at the end of the file.
  virtual DosResult<uint16_t> read(Handle handle, std::span<uint8_t> into) = 0;
  /// Function 40h: the count written, which may fall short (a full disk).
  /// An empty write cuts the file at its current position.
  virtual DosResult<uint16_t> write(Handle handle, std::span<const uint8_t> from) = 0;
  /// The bytes that the next reads of `read_size` bytes each would give,
  /// shown where they lie without the reads being made: whole reads only,
  /// each of them full and none of them failing. Empty when no such read
  /// can be shown (a device, the end of the file within one read, a read
  /// that would fail); read() gives the next bytes then. The bytes stay as
  /// they are until the next call on the handle other than take_reads().
  virtual std::span<const uint8_t> read_view(Handle handle, uint16_t read_size) = 0;
  /// Makes the first `count` reads of the bytes read_view() showed last:
  /// function 3Fh `count` times, each of `read_size` bytes, giving them.
  virtual void take_reads(Handle handle, uint16_t read_size, size_t count) = 0;
  /// Function 44h, AL = 0: the device information word.
  virtual DosResult<uint16_t> device_info(Handle handle) = 0;
  /// Function 44h, AL = 1: sets the device information (raw mode).
  virtual DosResult<void> set_device_info(Handle handle, uint16_t info) = 0;
  /// Function 44h, AL = 0Ah: whether the handle is a redirected (network)
  /// device, DX bit 15.
  virtual DosResult<bool> handle_is_remote(Handle handle) = 0;
  /// Sets the line settings of a serial port opened by name (COMn) and puts
  /// it in raw mode. Fails with 2 when the port is not there, 5 when it
  /// refuses the settings, 1 for a handle that is no serial port.
  virtual DosResult<void> set_serial_settings(Handle handle, const SerialSettings& settings) = 0;
  /// Function 59h: the extended error code of the last failed call.
  virtual uint16_t extended_error() = 0;
  /// The host file that a path denotes, when it exists; none for devices.
  virtual std::optional<FileIdentity> identity(std::string_view path) = 0;
  /// The host file that an open handle reached, whatever its directory holds
  /// by now; none for devices and unknown handles.
  virtual std::optional<FileIdentity> handle_identity(Handle handle) = 0;
  /// The host file that standard output has been redirected to, when it is a
  /// file on disk; none for a terminal, a pipe or a device.
  virtual std::optional<FileIdentity> standard_output_identity() = 0;
  /// Standard output has turned out to be one of the run's own files (the
  /// report or the summary file): from now on direct console output and
  /// every other byte for standard output go to standard error instead, the
  /// bytes still waiting for standard output first, so that the file gets
  /// none of them.
  virtual void send_console_output_to_standard_error() = 0;
  /// How a failed run ended, as its last report named it on the console
  /// ("Disk full at 1F3C:0119", "REPORT.TXT: input file not found"): told
  /// once, before terminate(), by a run that ends with a run-time error
  /// report or the not-found report. No DOS call; the host tells it again
  /// where scripts look for it, when that is not where the report went.
  virtual void tell_failure(std::string_view what) = 0;

  /// Function 48h: a block of `paragraphs` x 16 bytes; gives its segment.
  /// Fails with 7 (memory control blocks destroyed) or 8 (not enough memory).
  virtual DosResult<uint16_t> allocate_memory(uint16_t paragraphs) = 0;
  /// Function 49h: gives a block back. Fails with 7, or 9 for a segment that
  /// is no allocated block.
  virtual DosResult<void> free_memory(uint16_t segment) = 0;
  /// The bytes of an allocated block; empty for a segment that is none.
  virtual std::span<uint8_t> memory_block(uint16_t segment) = 0;

  /// Function 06h: one byte to standard output, unchecked.
  virtual void console_output(uint8_t byte) = 0;
  /// Function 0Ch with AL = 07h: drops the type-ahead, waits for one key.
  virtual uint8_t flush_and_wait_key() = 0;
  /// Function 0Ch with AL = 0: drops the type-ahead.
  virtual void flush_keyboard() = 0;

  /// Function 33h: the extended break-checking flag.
  virtual bool break_checking() = 0;
  virtual void set_break_checking(bool on) = 0;

  /// Function 35h: the handler an interrupt vector holds.
  virtual FarPointer interrupt_vector(uint8_t number) = 0;
  /// Function 25h: sets an interrupt vector.
  virtual void set_interrupt_vector(uint8_t number, FarPointer handler) = 0;

  /// Function 4Ch: ends the run with the exit code. Output still waiting is
  /// written and the terminal restored; vector 23h gets back the handler it
  /// held when the program started, as DOS puts it back from the PSP. The
  /// caller then leaves main.
  virtual void terminate(uint8_t exit_code) = 0;
};

}  // namespace verider
