#pragma once
// What stands behind a handle of the host DOS, one type for each kind: a
// standard handle of the process, a regular host file, a pipe, FIFO or
// socket held by a descriptor, another host file (a FIFO, a device node),
// and the devices DOS opens by name: NUL, the console and the printer and
// serial ports. The handle table holds them.

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/dos.h"
#include "platform/host/console/console.h"
#include "platform/host/sys/buffered_file.h"
#include "platform/host/sys/stream_reader.h"

namespace verider::host {

/// DOS's access codes (function 3Dh, bits 0-2).
namespace access_code {
inline constexpr uint8_t kRead = 0;
inline constexpr uint8_t kWrite = 1;
inline constexpr uint8_t kBoth = 2;
}  // namespace access_code

/// The device information words (function 44h, AL = 0) of the kinds.
namespace info_word {
inline constexpr uint16_t kDiskFile = 0x0002;  // drive C in the low bits, bit 7 clear
inline constexpr uint16_t kStandardConsole = 0x80D3;
inline constexpr uint16_t kNul = 0x8084;
inline constexpr uint16_t kConsole = 0x8083;
inline constexpr uint16_t kCharacterDevice = 0x8080;
}  // namespace info_word

/// The open(2) flags of an access code.
int open_flags(uint8_t access);

/// The host file that `st` describes.
FileIdentity identity_of(const struct stat& st);

/// Whether the file is read-only for DOS: its owner write bit is clear.
bool is_read_only(const struct stat& st);

/// An open handle. The host DOS checks the handle's access and cuts the
/// count to FFFFh before a transfer reaches it.
class OpenHandle {
 public:
  OpenHandle(uint8_t access, uint16_t info) : access_(access), info_(info) {}
  virtual ~OpenHandle() = default;
  OpenHandle(const OpenHandle&) = delete;
  OpenHandle& operator=(const OpenHandle&) = delete;

  uint8_t access() const { return access_; }
  /// A regular file's transfers in large blocks, which most of its reads
  /// and writes go through whole; none for any other kind.
  BufferedFile* blocks() const { return blocks_; }

  /// Function 3Fh: the count read, 0 at the end. `into` is not empty.
  virtual DosResult<uint16_t> read(std::span<uint8_t> into) = 0;
  /// Function 40h: the count written, short on a full disk. An empty write
  /// cuts a regular file at its position and changes nothing elsewhere.
  virtual DosResult<uint16_t> write(std::span<const uint8_t> from) = 0;
  /// For a handle without blocks(): the bytes that the next reads of
  /// `read_size` bytes would give, as Dos::read_view() shows them; none
  /// for most kinds.
  virtual std::span<const uint8_t> view(size_t /*read_size*/) { return {}; }
  /// The first `count` bytes of the view are read.
  virtual void take(size_t /*count*/) {}
  /// Function 44h, AL = 0.
  virtual uint16_t device_info() const { return info_; }
  /// Function 44h, AL = 1: only raw mode is kept; it changes nothing in how
  /// bytes pass on Linux.
  void set_device_info(uint16_t info) {
    info_ = static_cast<uint16_t>((info_ & ~device_bits::kRawMode) | (info & device_bits::kRawMode));
  }
  /// The host file the handle reached; none for devices.
  virtual std::optional<FileIdentity> identity() const { return std::nullopt; }
  /// The regular host file open under the handle, for the test that no file
  /// the run has open is cut; none for anything else.
  virtual std::optional<FileIdentity> regular_file() const { return std::nullopt; }
  /// Sets a serial port's line; 1 (invalid function) for any other kind.
  virtual DosResult<void> set_serial_settings(const SerialSettings& settings);
  /// Whether function 3Eh closes it: the standard handles stay with the
  /// process.
  virtual bool closes() const { return true; }
  /// Function 3Eh: written out and closed; a failure is reported once the
  /// descriptor is closed all the same.
  virtual DosResult<void> close() { return {}; }

 private:
  uint8_t access_;
  uint16_t info_;

 protected:
  BufferedFile* blocks_ = nullptr;
};

/// Standard input, output or error: the process's descriptor 0, 1 or 2.
/// Reading standard input writes the console out first.
std::unique_ptr<OpenHandle> standard_handle(int fd, Console& console);

/// A regular host file open on `fd` (taken over), read and written in
/// blocks. Runs that write one file take turns from its cut on: a cut whose
/// turn does not come within `turn_wait` fails as a sharing violation. A
/// long file open for reading alone is read ahead as `read_ahead` says.
std::unique_ptr<OpenHandle> regular_file_handle(int fd, uint8_t access, std::chrono::milliseconds turn_wait,
                                                ReadAhead (*read_ahead)());

/// A pipe, FIFO or socket held by a descriptor, for reading: `fd` is a
/// duplicate of that descriptor (taken over). Read as a file is read, its
/// bytes as they come (StreamReader).
std::unique_ptr<OpenHandle> stream_handle(int fd);

/// A FIFO or a device node that is no terminal, reached by a host name,
/// open on `fd` (taken over).
std::unique_ptr<OpenHandle> host_node_handle(int fd, uint8_t access, bool character_device);

std::unique_ptr<OpenHandle> nul_handle(uint8_t access);

/// The console device on the terminal `fd` (taken over): bytes shown as
/// glyphs, or through the console's screen when that is drawn on this
/// terminal, never raw, whatever name or link led to it. Without a terminal
/// (-1) it writes to standard output and reads standard input.
std::unique_ptr<OpenHandle> console_handle(int fd, uint8_t access, Console& console);

/// A printer or serial port behind the host device `path`, opened at its
/// first transfer (a missing device is "not ready" then). A serial port
/// gets back the settings it had before the run set its line when it is
/// closed.
std::unique_ptr<OpenHandle> port_handle(std::string path, bool serial, uint8_t access);

/// DOS's handles: 0-2 the standard handles, 3 and 4 kept for AUX and PRN,
/// files and devices from 5 up to 254.
class HandleTable {
 public:
  static constexpr Handle kFirstFileHandle = 5;
  static constexpr Handle kHandleLimit = 255;

  explicit HandleTable(Console& console);
  /// Closes every handle still open, in order, giving serial ports their
  /// settings back.
  ~HandleTable();
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  OpenHandle* find(Handle handle) const { return handle < files_.size() ? files_[handle].get() : nullptr; }
  /// The lowest free handle; none when all are taken.
  std::optional<Handle> free_handle() const;
  /// Installs an open file at the lowest free handle, which there is.
  Handle install(std::unique_ptr<OpenHandle> file);
  /// Takes the file out of the table, for its close.
  std::unique_ptr<OpenHandle> take(Handle handle);
  /// Whether a regular file is open under one of the handles.
  bool holds_regular_file(const FileIdentity& file) const;
  /// The most bytes that a regular file open for reading alone has left to
  /// be read.
  off_t left_to_read() const;

 private:
  std::array<std::unique_ptr<OpenHandle>, kHandleLimit> files_;
};

}  // namespace verider::host
