#include "platform/host/dos/opening.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/dos_names.h"
#include "platform/host/dos/descriptor_names.h"
#include "platform/host/dos/entry_directory.h"
#include "platform/host/dos/host_errors.h"
#include "platform/host/sys/system_calls.h"

namespace verider::host {

namespace {

// A name made and removed again by others between each lookup and create
// is given up on after this many lookups.
constexpr int kCreateAttempts = 16;

// Only a regular file is opened for reading alone, as a report is: a FIFO or
// a device read as one would wait, or never end. Output may also go to a
// FIFO or a device node.
bool is_openable(const struct stat& st, uint8_t access) {
  if (S_ISREG(st.st_mode)) return true;
  return access != access_code::kRead && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
}

// By its kind, and never for writing when it is read-only for DOS: the owner
// write bit is DOS's read-only attribute, and it holds for root.
bool may_open(const struct stat& st, uint8_t access) {
  return is_openable(st, access) && (access == access_code::kRead || !is_read_only(st));
}

DosFailure sharing_violation() { return critical_failure(critical_code::kSharingViolation, false); }

// A descriptor given up on before a handle took it.
void drop(int fd) { (void)close_descriptor(fd); }

// The host directory that holds the entry at `host_path`.
std::string directory_of(const std::string& host_path) {
  const size_t slash = host_path.rfind('/');
  return slash == 0 ? "/" : host_path.substr(0, slash);
}

// The failure of an open of the entry at `host_path`. An entry not found
// because its directory has gone during the open is a path not found, as
// when the directory was missing from the start.
DosFailure open_failure(SysError error, const std::string& host_path, bool character_device) {
  if (error.code == ENOENT) {
    const SysResult<struct stat> st = status_at(directory_of(host_path));
    const bool gone = st ? !S_ISDIR(st.value().st_mode) : st.error().code == ENOENT || st.error().code == ENOTDIR;
    if (gone) return dos_failure(dos_error::kPathNotFound);
  }
  return host_failure(error, HostCall::open, character_device);
}

// Opens the entry at `host_path` without waiting. An entry opened for
// writing is opened through its directory, so that the rules of a shared
// directory hold for the entry actually opened.
SysResult<int> open_entry_without_waiting(const std::string& host_path, uint8_t access) {
  if (access == access_code::kRead) return open_without_waiting(host_path.c_str(), open_flags(access));
  const SysResult<EntryDirectory> directory = EntryDirectory::open(directory_of(host_path));
  if (!directory) return directory.error();
  const std::string name = host_path.substr(host_path.rfind('/') + 1);
  const SysResult<int> fd = directory.value().open_entry(name, open_flags(access) | O_NONBLOCK, 0);
  if (fd) clear_non_blocking(fd.value());
  return fd;
}

}  // namespace

DosResult<std::unique_ptr<OpenHandle>> FileOpener::open(std::string_view path, uint8_t mode) {
  const uint8_t access = mode & 0x07;
  if (access > access_code::kBoth) return dos_failure(dos_error::kInvalidFunction);
  if (const auto descriptor = descriptor_named(path)) return open_descriptor(descriptor->descriptor, access);
  const DosResult<PathTarget> target = directories_.resolve_target(path);
  if (!target) return target.failure();
  // DOS's own devices are there in every directory that exists.
  if (const auto device = device_named(path)) return open_device(*device, access);
  if (target.value().names_directory) return dos_failure(dos_error::kAccessDenied);
  // A last name that DOS would store as no name at all (empty, or blanks
  // alone before any extension) names no file, as a trailing separator
  // does: the open is refused as that one is, before the summary's create
  // could refuse it in a way that tells of something else.
  if (!stored_form(target.value().last)) return dos_failure(dos_error::kPathNotFound);
  const auto found = directories_.find_host_entry(target.value().directory, target.value().last);
  if (!found) return found.failure();
  if (!found.value()) return dos_failure(dos_error::kFileNotFound);
  return open_host_file(join_host_path(target.value().directory, found.value()->host_name), access);
}

DosResult<std::unique_ptr<OpenHandle>> FileOpener::open_device(const DosDevice& device, uint8_t access) {
  if (!table_.free_handle()) return dos_failure(dos_error::kTooManyOpenFiles);
  switch (device.kind) {
    case DosDeviceKind::nul:
      return nul_handle(access);
    case DosDeviceKind::console: {
      // Without a terminal the console's output is standard output.
      const SysResult<int> terminal = open_file("/dev/tty", open_flags(access));
      return console_handle(terminal ? terminal.value() : -1, access, console_);
    }
    case DosDeviceKind::printer:
    case DosDeviceKind::serial:
      return port_handle(settings_.port_device(device), device.kind == DosDeviceKind::serial, access);
  }
  return dos_failure(dos_error::kFileNotFound);
}

DosResult<std::unique_ptr<OpenHandle>> FileOpener::open_host_file(const std::string& host_path, uint8_t access) {
  const SysResult<struct stat> entry = status_at(host_path);
  if (!entry) return open_failure(entry.error(), host_path, false);
  if (!may_open(entry.value(), access)) return dos_failure(dos_error::kAccessDenied);
  if (!table_.free_handle()) return dos_failure(dos_error::kTooManyOpenFiles);
  // Neither a port without carrier nor a FIFO without a reader may hang the
  // open (a FIFO that nobody reads is refused), nor may an entry that became
  // one since the stat.
  const SysResult<int> fd = open_entry_without_waiting(host_path, access);
  if (!fd) return open_failure(fd.error(), host_path, S_ISCHR(entry.value().st_mode));
  const SysResult<struct stat> opened = status_of(fd.value());
  if (!opened || !is_openable(opened.value(), access)) {
    drop(fd.value());
    return dos_failure(dos_error::kAccessDenied);
  }
  return handle_for(fd.value(), opened.value(), access);
}

DosResult<std::unique_ptr<OpenHandle>> FileOpener::open_descriptor(int descriptor, uint8_t access) {
  const SysResult<struct stat> held = status_of(descriptor);
  if (!held) return dos_failure(dos_error::kFileNotFound);
  const mode_t kind = held.value().st_mode;
  if (S_ISDIR(kind)) return dos_failure(dos_error::kAccessDenied);
  if (access != access_code::kRead || !(S_ISFIFO(kind) || S_ISSOCK(kind))) {
    // A file gets an offset of its own, as by its name; output to a pipe
    // or a device goes as to one reached by a host name.
    return open_host_file(descriptor_path(descriptor), access);
  }
  // A socket cannot be opened anew, and opening a FIFO's other end anew may
  // wait for a writer; the descriptor itself is read, through a duplicate.
  if (!readable_descriptor(descriptor)) return dos_failure(dos_error::kAccessDenied);
  if (!table_.free_handle()) return dos_failure(dos_error::kTooManyOpenFiles);
  const SysResult<int> copy = duplicate_descriptor(descriptor);
  if (!copy) return host_failure(copy.error(), HostCall::open, false);
  return stream_handle(copy.value());
}

std::unique_ptr<OpenHandle> FileOpener::handle_for(int fd, const struct stat& opened, uint8_t access) {
  if (S_ISREG(opened.st_mode)) return regular_file_handle(fd, access, settings_.turn_wait, settings_.read_ahead);
  const bool device_node = S_ISCHR(opened.st_mode);
  if (device_node && is_terminal(fd)) return console_handle(fd, access, console_);
  return host_node_handle(fd, access, device_node);
}

DosResult<std::unique_ptr<OpenHandle>> FileOpener::create(std::string_view path, uint16_t attributes) {
  const DosResult<PathTarget> target = directories_.resolve_target(path);
  if (!target) return target.failure();
  if (const auto device = device_named(path)) return open_device(*device, access_code::kBoth);
  if (target.value().names_directory) return dos_failure(dos_error::kAccessDenied);
  const std::string& directory = target.value().directory;
  const std::string& last = target.value().last;
  const std::optional<std::string> spelling = stored_form(last);
  if (!spelling) return dos_failure(dos_error::kPathNotFound);
  if ((attributes & (attribute::kVolume | attribute::kDirectory)) != 0) return dos_failure(dos_error::kAccessDenied);
  const bool read_only = (attributes & attribute::kReadOnly) != 0;
  // The entry is opened through its directory's descriptor, so that the
  // rules of a shared directory hold for the entry actually opened.
  const SysResult<EntryDirectory> entries = EntryDirectory::open(directory);
  if (!entries) {
    if (entries.error().code == ENOENT) return dos_failure(dos_error::kPathNotFound);
    return host_failure(entries.error(), HostCall::open, false);
  }
  // Runs that make the same new name at one moment: the one that finds the
  // name taken meanwhile looks it up again and takes the entry made.
  for (int attempt = 1;; ++attempt) {
    const auto found = directories_.find_host_entry(directory, last);
    if (!found) return found.failure();
    if (!table_.free_handle()) return dos_failure(dos_error::kTooManyOpenFiles);
    const bool exists = found.value().has_value();
    const std::string& host_name = exists ? found.value()->host_name : *spelling;
    const std::string host_path = join_host_path(directory, host_name);
    // An existing file is cut only in its turn (below).
    int flags = O_RDWR | O_CREAT;
    bool device_node = false;
    bool existing_file = false;
    if (!exists) {
      flags |= O_EXCL;
    } else if (const SysResult<struct stat> st = status_at(host_path)) {
      // A dangling link is an entry all the same: the file is made behind it.
      existing_file = true;
      if (!may_open(st.value(), access_code::kBoth)) return dos_failure(dos_error::kAccessDenied);
      device_node = S_ISCHR(st.value().st_mode);
      if (!S_ISREG(st.value().st_mode)) flags = O_RDWR;
    }
    const SysResult<int> fd = entries.value().open_entry(host_name, flags, read_only ? 0444 : 0666);
    if (!fd && fd.error().code == EEXIST && attempt < kCreateAttempts) {
      directories_.forget(directory);
      continue;
    }
    if (!fd) return open_failure(fd.error(), host_path, device_node);
    if (!exists) directories_.made(directory, *spelling);
    // What is cut is decided by the file opened, not by what the entry was
    // when it was looked at: a link made meanwhile may lead anywhere.
    const SysResult<struct stat> opened = status_of(fd.value());
    if (!opened || (existing_file && !may_open(opened.value(), access_code::kBoth))) {
      drop(fd.value());
      return dos_failure(dos_error::kAccessDenied);
    }
    if (exists && S_ISREG(opened.value().st_mode)) {
      // DOS with file sharing refuses to cut a file that is open, so no link
      // that appears meanwhile can make the run cut the report it reads; a
      // file that another run writes is cut only in its turn, so that runs
      // writing one file at the same moment leave the content of one of
      // them, never a mix.
      const bool turn = !table_.holds_regular_file(identity_of(opened.value())) &&
                        take_turn(fd.value(), settings_.turn_wait);
      if (!turn) {
        drop(fd.value());
        return sharing_violation();
      }
      if (const SysResult<void> cut = cut_file(fd.value(), 0); !cut) {
        drop(fd.value());
        return host_failure(cut.error(), HostCall::open, false);
      }
    }
    // A umask that takes the owner's write bit would make a normal new file
    // read-only for DOS.
    if (!exists && !read_only && is_read_only(opened.value())) {
      (void)make_owner_writable(fd.value(), opened.value().st_mode);
    }
    return handle_for(fd.value(), opened.value(), access_code::kBoth);
  }
}

}  // namespace verider::host
