#pragma once
// The program's open files: one entry per file number, each with its DOS
// handle, its buffer and the full path it was opened under.

#include <cstdint>
#include <map>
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
inline constexpr uint8_t kAppend = 0x08;
}  // namespace file_mode

inline constexpr uint16_t kDefaultBufferSize = 512;

struct FileEntry {
  uint8_t number = 0;
  uint8_t mode = 0;
  Handle handle = 0;
  int8_t device_kind = 0;
  bool data_available = true;
  bool truncate_pending = false;
  bool character_device = false;
  bool console_output = false;
  uint16_t buffer_size = kDefaultBufferSize;
  uint16_t buffer_fill = 0;
  uint16_t buffer_position = 0;
  std::vector<uint8_t> buffer;
  std::string stored_path;
  std::optional<FileIdentity> identity;

  bool is_output() const { return mode == file_mode::kOutput || mode == file_mode::kAppend; }
};

/// Entries are allocated when a file is opened and freed when it is closed.
class FileTable {
 public:
  FileEntry* find(uint16_t number) const;
  /// Makes the entry for a number with its buffer; null when there is no room.
  FileEntry* add(uint8_t number, uint16_t buffer_size);
  void remove(uint8_t number);
  bool empty() const { return entries_.empty(); }
  /// The open file numbers in ascending order.
  std::vector<uint16_t> numbers() const;
  /// Every entry of a disk file (device kind 0, not a character device).
  template <class F>
  void for_each_disk_file(F&& f) const {
    for (const auto& [number, entry] : entries_) {
      if (entry->device_kind == 0 && !entry->character_device) f(*entry);
    }
  }

 private:
  std::map<uint8_t, std::unique_ptr<FileEntry>> entries_;
};

}  // namespace verider
