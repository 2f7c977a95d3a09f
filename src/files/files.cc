#include "files/files.h"

#include "files/full_path.h"
#include "runtime/critical_error.h"
#include "runtime/errors.h"

namespace verider {

Files::Files(Dos& dos, Bios& bios) : dos_(dos), version_(dos.version()), devices_(dos, bios, table_) {}

uint16_t Files::access_denied_error() const {
  if (version_.major >= 3) {
    const uint16_t extended = dos_.extended_error();
    if (extended == dos_error::kSharingViolation || extended == dos_error::kLockViolation) {
      return err::kPermissionDenied;
    }
  }
  return err::kPathFileAccessError;
}

void Files::open_file(std::string_view name, uint16_t number, int16_t record_length, uint16_t mode_word) {
  current_input = nullptr;
  if (number > 255) raise_error(err::kBadFileNameOrNumber);
  const auto mode = static_cast<uint8_t>(mode_word & 0xFF);
  const auto access = static_cast<uint8_t>((mode_word >> 8) & 0x0F);
  const auto sharing = static_cast<uint8_t>(mode_word >> 12);
  // Access and sharing need DOS 3; this is tested before the name is looked at.
  if ((mode_word >> 8) != 0 && version_.major < 3) raise_error(err::kFeatureUnavailable);
  if (name.empty()) raise_error(err::kBadFileNameOrNumber);
  // A device name is used as it stands, option list included.
  const std::optional<DeviceKind> device = device_named_by(name);
  FullPath full;
  if (!device) {
    full = full_path_conversion(dos_, name);
    if (full.wildcard) raise_error(err::kBadFileName);
  }
  if (number == 0) raise_error(err::kBadFileNameOrNumber);
  if (table_.find(number) != nullptr) raise_error(err::kFileAlreadyOpen);
  uint16_t buffer_size = kDefaultBufferSize;
  if (record_length != -1) {
    if (record_length <= 0) raise_error(err::kIllegalFunctionCall);
    buffer_size = static_cast<uint16_t>(record_length);
  }
  if (device) {
    devices_.open(*device, name, static_cast<uint8_t>(number), mode);
    return;
  }
  disk_open(full.path, static_cast<uint8_t>(number), mode, sharing, access, buffer_size);
}

void Files::disk_open(const std::string& path, uint8_t number, uint8_t mode, uint8_t sharing, uint8_t access,
                      uint16_t buffer_size) {
  // The same file must never be open for output under a second name: equal
  // full paths, or one host file reached by another spelling or a link.
  // Standard output redirected into the file counts too: reading a report
  // while its own echo is appended to it would never end, and a summary file
  // would get the echo mixed into it.
  const bool for_output = mode != file_mode::kInput;
  const auto already_open = [&](const std::optional<FileIdentity>& identity, const std::string* same_path) {
    bool found = false;
    table_.for_each_disk_file([&](const FileEntry& other) {
      const bool same = (same_path != nullptr && other.stored_path == *same_path) ||
                        (identity && other.identity && *identity == *other.identity);
      if (same && (for_output || other.mode != file_mode::kInput)) found = true;
    });
    if (found || !identity || identity != dos_.standard_output_identity()) return found;
    // The failure report must not go into the file that standard output is.
    dos_.send_console_output_to_standard_error();
    return true;
  };
  const std::optional<FileIdentity> named = dos_.identity(path);
  if (already_open(named, &path)) raise_error(err::kFileAlreadyOpen);

  uint8_t access_code = 2;
  if (access == 1 || mode == file_mode::kInput) {
    access_code = 0;
  } else if (access == 2 || mode == file_mode::kOutput) {
    access_code = 1;
  }
  const auto dos_mode = static_cast<uint8_t>(access_code | (sharing << 4));
  const Handle handle = open_or_create(path, mode, dos_mode);
  // The directory may have changed since it was looked at (a link made in
  // the meantime): the file actually opened must pass the same test, before
  // a byte of it is cut or written. The file the path named has passed it.
  const std::optional<FileIdentity> opened = dos_.handle_identity(handle);
  if (opened != named && already_open(opened, nullptr)) {
    (void)dos_.close(handle);
    raise_error(err::kFileAlreadyOpen);
  }

  FileEntry* entry = table_.add(number, buffer_size);
  if (entry == nullptr) {
    (void)dos_.close(handle);
    raise_error(err::kOutOfMemory);
  }
  entry->mode = mode;
  entry->handle = handle;
  entry->stored_path = path;
  entry->identity = opened;

  const DosResult<uint16_t> info = dos_.device_info(handle);
  if (!info) raise_if_critical(dos_, info.failure());
  if (info && (info.value() & device_bits::kCharacterDevice) != 0) {
    // DOS opened a device of its own by name (CON, NUL, PRN, ...): raw mode,
    // and every byte goes to DOS at once.
    entry->character_device = true;
    entry->console_output = (info.value() & device_bits::kConsoleOutput) != 0;
    entry->identity.reset();
    const DosResult<void> raw_mode = set_raw_mode(dos_, handle, info.value());
    if (!raw_mode) drop_and_raise(*entry, device_error(dos_, raw_mode.failure(), err::kDeviceIoError));
    entry->buffer_size = 1;
    entry->buffer.resize(1);
  } else if (for_output) {
    // The old contents stay until the first write-out cuts the file.
    entry->truncate_pending = true;
  }
}

Handle Files::open_or_create(const std::string& path, uint8_t mode, uint8_t dos_mode) {
  const DosResult<Handle> opened = dos_.open(path, dos_mode);
  if (opened) return opened.value();
  raise_if_critical(dos_, opened.failure());
  switch (opened.failure().code) {
    case dos_error::kPathNotFound: raise_error(err::kPathNotFound);
    case dos_error::kTooManyOpenFiles: raise_error(err::kTooManyFiles);
    case dos_error::kAccessDenied: raise_error(access_denied_error());
    case dos_error::kFileNotFound: break;
    default: raise_error(mode == file_mode::kInput ? err::kFileNotFound : err::kTooManyFiles);
  }
  if (mode == file_mode::kInput) raise_error(err::kFileNotFound);

  const DosResult<Handle> created = dos_.create(path, 0);
  if (!created) {
    raise_if_critical(dos_, created.failure());
    switch (created.failure().code) {
      case dos_error::kAccessDenied:
        if (version_.major >= 3 && dos_.extended_error() != dos_error::kCannotMake) {
          raise_error(err::kPathFileAccessError);
        }
        raise_error(err::kTooManyFiles);
      case dos_error::kFileNotFound: raise_error(err::kFileNotFound);
      // Reached only when a directory on the way goes while the file is
      // being made: told as the same directory missing from the start is.
      case dos_error::kPathNotFound: raise_error(err::kPathNotFound);
      default: raise_error(err::kTooManyFiles);
    }
  }
  // Only a critical error of this close matters: the file is opened again next.
  const DosResult<void> closed = dos_.close(created.value());
  if (!closed) raise_if_critical(dos_, closed.failure());

  const DosResult<Handle> reopened = dos_.open(path, dos_mode);
  if (reopened) return reopened.value();
  raise_if_critical(dos_, reopened.failure());
  switch (reopened.failure().code) {
    case dos_error::kAccessDenied: raise_error(access_denied_error());
    case dos_error::kFileNotFound: raise_error(err::kFileNotFound);
    case dos_error::kPathNotFound: raise_error(err::kPathNotFound);
    default: raise_error(err::kTooManyFiles);
  }
}

void Files::drop_and_raise(FileEntry& entry, uint16_t error) {
  (void)dos_.close(entry.handle);
  if (current_input == &entry) current_input = nullptr;
  table_.remove(entry.number);
  raise_error(error);
}

void Files::flush_buffer(FileEntry& entry, WriteOut where) {
  if (!entry.is_output()) return;
  const uint16_t count = entry.buffer_position;
  // The count is taken first: the bytes of a failed write are lost, and so
  // are those waiting behind a failed cut, which must not land on the old
  // contents later when the file is closed.
  entry.buffer_position = 0;
  if (entry.truncate_pending) {
    entry.truncate_pending = false;
    write_checked(entry, {}, where);
  }
  if (count == 0) return;
  write_checked(entry, std::span<const uint8_t>(entry.buffer.data(), count), where);
}

void Files::write_out(FileEntry& entry, std::span<const uint8_t> bytes, WriteOut where) {
  // The pending cut comes first, as flush_buffer makes it.
  if (entry.truncate_pending) flush_buffer(entry, where);
  write_checked(entry, bytes, where);
}

void Files::write_checked(FileEntry& entry, std::span<const uint8_t> bytes, WriteOut where) {
  const DosResult<uint16_t> written = dos_.write(entry.handle, bytes);
  if (!written) {
    uint16_t error = 0;
    if (written.failure().critical) {
      error = critical_error_number(dos_, *written.failure().critical);
    } else if (entry.character_device) {
      error = err::kDeviceIoError;
    } else {
      error = access_denied_error();
    }
    if (where == WriteOut::closing) drop_and_raise(entry, error);
    raise_error(error);
  }
  const size_t asked = bytes.size();
  if (written.value() >= asked) return;
  // The DOS console may swallow the last byte of a write.
  if (entry.console_output && written.value() + 1u == asked) return;
  drop_and_raise(entry, entry.character_device ? err::kDeviceIoError : err::kDiskFull);
}

void Files::close_files(std::initializer_list<uint16_t> numbers) {
  close_files(std::span<const uint16_t>(numbers.begin(), numbers.size()));
}

void Files::close_files(std::span<const uint16_t> numbers) {
  current_input = nullptr;
  for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
    if (FileEntry* entry = table_.find(*it)) close_entry(*entry);
  }
}

void Files::close_all() {
  // The highest number first, as close_files takes a list in ascending
  // order, and without a list: this also runs after memory ran out.
  current_input = nullptr;
  for (uint16_t number = 255; number >= 1; --number) {
    if (FileEntry* entry = table_.find(number)) close_entry(*entry);
  }
}

void Files::close_entry(FileEntry& entry) {
  if (entry.device_kind != DeviceKind::file) {
    devices_.close(entry);
    return;
  }
  if (!entry.character_device && entry.is_output()) {
    flush_buffer(entry, WriteOut::closing);
  }
  const DosResult<void> closed = dos_.close(entry.handle);
  const bool character_device = entry.character_device;
  table_.remove(entry.number);
  if (!closed) {
    raise_if_critical(dos_, closed.failure());
    raise_error(character_device ? err::kDeviceIoError : access_denied_error());
  }
}

}  // namespace verider
