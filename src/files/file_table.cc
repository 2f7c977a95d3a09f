#include "files/file_table.h"

#include <algorithm>
#include <new>

namespace verider {

FileEntry* FileTable::find(uint16_t number) const {
  // The number may be wider than a byte: 256 gives null instead of indexing past the array.
  return number < entries_.size() ? entries_[number].get() : nullptr;
}

FileEntry* FileTable::add(uint8_t number, uint16_t buffer_size) {
  try {
    auto entry = std::make_unique<FileEntry>();
    entry->number = number;
    entry->buffer_size = buffer_size;
    entry->buffer.resize(buffer_size);
    FileEntry* raw = entry.get();
    // Stored only after the buffer is allocated, so running out of memory leaves the slot
    // unchanged.
    entries_[number] = std::move(entry);
    return raw;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void FileTable::remove(uint8_t number) { entries_[number].reset(); }

bool FileTable::holds(DeviceKind kind) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [kind](const auto& entry) { return entry && entry->device_kind == kind; });
}

}  // namespace verider
