#pragma once
// The program's open files: one entry per file number, each with its DOS
// handle, its buffer and the full path it was opened under.

#include <cstdint>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace verider {

/// The low byte of the open mode word.
namespace file_mode {
inline constexpr uint8_t kInput = 0x01;
inline constexpr uint8_t kOutput = 0x02;
inline constexpr uint8_t kRandom = 0x04;
inline constexpr uint8_t kAppend = 0x08;
}  // namespace file_mode

inline constexpr uint16_t kDefaultBufferSize = 512;

/// What an entry is: a file (or a device that DOS opened by name), or one of
/// the devices that the file layer opens itself, by its negative code.
enum class DeviceKind : int8_t {
  file = 0,
  keyboard = -2,
  screen = -3,
  console = -4,
  com1 = -5,
  com2 = -6,
  lpt1 = -7,
  lpt2 = -8,
  lpt3 = -9,
  pipe = -10,
};

struct FileEntry {
  uint8_t number = 0;
  uint8_t mode = 0;
  Handle handle = 0;
  DeviceKind device_kind = DeviceKind::file;
  bool data_available = true;
  bool truncate_pending = false;
  bool character_device = false;
  bool console_output = false;
  /// A printer opened with the option BIN: its bytes go out unchanged.
  bool binary_device = false;
  /// A serial port's transmit buffer: a block of DOS memory.
  std::optional<uint16_t> memory_block;
  uint16_t buffer_size = kDefaultBufferSize;
  uint16_t buffer_fill = 0;
  uint16_t buffer_position = 0;
  std::vector<uint8_t> buffer;
  std::string stored_path;
  std::optional<FileIdentity> identity;

  bool is_output() const { return mode == file_mode::kOutput || mode == file_mode::kAppend; }
  /// A file on disk: neither a device of the file layer nor one DOS opened by name.
  bool is_disk_file() const { return device_kind == DeviceKind::file && !character_device; }
};

/// Entries are allocated when a file is opened and freed when it is closed.
class FileTable {
 public:
  FileEntry* find(uint16_t number) const;
  /// Makes the entry for a number with its buffer; null when there is no room.
  FileEntry* add(uint8_t number, uint16_t buffer_size);
  void remove(uint8_t number);
  /// Whether an entry of this device kind is open.
  bool holds(DeviceKind kind) const;
  /// Every entry of a disk file.
  template <class F>
  void for_each_disk_file(F&& f) const {
    for (const auto& entry : entries_) {
      if (entry && entry->is_disk_file()) f(*entry);
    }
  }

 private:
  // Indexed by file number: the reader and the print statement look their
  // file up for every line.
  std::array<std::unique_ptr<FileEntry>, 256> entries_;
};

}  // namespace verider
