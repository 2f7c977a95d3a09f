#include "platform/host/host_dos.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "platform/dos_names.h"
#include "platform/interrupt_vectors.h"
#include "platform/host/buffered_file.h"
#include "platform/host/host_bios.h"
#include "platform/host/host_errors.h"
#include "platform/host/host_names.h"
#include "platform/host/serial_line.h"

namespace verider {

using host::HostCall;

namespace {

constexpr uint8_t kDriveC = 3;  // 1 = A
constexpr uint16_t kCountLimit = 0xFFFF;
// A name made and removed again by others between each lookup and create
// is given up on after this many lookups.
constexpr int kCreateAttempts = 16;

constexpr uint8_t kAccessRead = 0;
constexpr uint8_t kAccessWrite = 1;
constexpr uint8_t kAccessBoth = 2;

constexpr uint16_t kDiskFileInfo = 0x0002;  // drive C in the low bits, bit 7 clear
constexpr uint16_t kConsoleHandleInfo = 0x80D3;
constexpr uint16_t kNulInfo = 0x8084;
constexpr uint16_t kConInfo = 0x8083;
constexpr uint16_t kCharacterDeviceInfo = 0x8080;

// How long a printer or serial port may take no byte before it is "not
// ready", as a PC's printer times out.
constexpr int kPortIdleLimitMs = 20000;

int open_flags(uint8_t access) {
  switch (access) {
    case kAccessRead: return O_RDONLY;
    case kAccessWrite: return O_WRONLY;
    default: return O_RDWR;
  }
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  return host::retrying([&] { return ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode); });
}

// The failure of a call for which DOS has no short count to report.
DosFailure host_failure(int error, HostCall call, bool character_device) {
  return host::dos_failure_for(error, call, character_device).value_or(dos_failure(dos_error::kAccessDenied));
}

bool has_wildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

bool is_read_only(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// Only a regular file is opened for reading alone, as a report is: a FIFO or
// a device read as one would wait, or never end. Output may also go to a
// FIFO or a device node.
bool is_openable(const struct stat& st, uint8_t access) {
  if (S_ISREG(st.st_mode)) return true;
  return access != kAccessRead && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
}

// By its kind, and never for writing when it is read-only for DOS: the owner
// write bit is DOS's read-only attribute, and it holds for root.
bool may_open(const struct stat& st, uint8_t access) {
  return is_openable(st, access) && (access == kAccessRead || !is_read_only(st));
}

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Opens without waiting for a port's carrier or a FIFO's other end, then
// lets transfers wait as usual.
int open_without_waiting(const char* path, int flags) {
  const int fd = open_retrying(path, flags | O_NONBLOCK);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Runs writing one file at the same moment take turns from the cut to the
// close, so that the file ends with the content of one of them and never a
// mix. False when the turn has not come within `wait` (a run stopped with the
// file open, or one whose output is read slowly): the caller then must not
// touch the file. A file system without such locks gives the turn at once.
bool wait_for_turn(int fd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(1000);
  }
}

DosFailure sharing_violation() { return critical_failure(critical_code::kSharingViolation, false); }

// The host file of a descriptor, when it is a regular file.
std::optional<FileIdentity> regular_file_of(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return identity_of(st);
}

// Whether the terminal `fd` is the one standard output shows: the same
// device, or both the controlling terminal (/dev/tty names it without being
// its device).
bool shows_standard_output(int fd) {
  struct stat terminal {};
  struct stat out {};
  if (::isatty(STDOUT_FILENO) != 1 || ::fstat(fd, &terminal) != 0 || ::fstat(STDOUT_FILENO, &out) != 0) return false;
  return terminal.st_rdev == out.st_rdev ||
         (host::is_controlling_terminal(fd) && host::is_controlling_terminal(STDOUT_FILENO));
}

enum class FileKind { standard, host, nul, console, port };

}  // namespace

struct HostDos::OpenFile {
  FileKind kind = FileKind::host;
  /// -1 for NUL, for CON without a terminal, and for a port not yet reached.
  int fd = -1;
  uint8_t access = kAccessBoth;
  uint16_t info = kDiskFileInfo;
  bool character_device = false;
  /// CON on a terminal: bytes are shown as glyphs.
  bool glyphs = false;
  /// CON on the terminal that standard output is.
  bool on_standard_output = false;
  /// A printer or serial port: its host device, opened at the first transfer.
  std::string port_path;
  bool serial_port = false;
  /// The settings a serial port had before the run set its line, given back
  /// at its close.
  std::optional<termios> line_before;
  /// A regular file's transfers, in large blocks.
  std::unique_ptr<host::BufferedFile> blocks;

  /// The terminal `terminal` as the console device, as CON is: bytes shown
  /// as glyphs (or through the display when standard output is on it), never
  /// raw, whatever name or link led to it.
  void take_as_console(int terminal) {
    kind = FileKind::console;
    fd = terminal;
    character_device = true;
    info = kConInfo;
    glyphs = true;
    on_standard_output = shows_standard_output(terminal);
    blocks.reset();
  }
  /// Gives a serial port its settings back and closes the descriptor.
  /// Returns 0 or the errno of the close.
  int close_descriptor() {
    if (fd < 0) return 0;
    if (line_before) (void)host::restore_line_settings(fd, *line_before, kPortIdleLimitMs);
    const int closed = ::close(fd);
    fd = -1;
    return closed == 0 ? 0 : errno;
  }
};

HostDos::HostDos(std::vector<std::string> arguments, std::vector<std::string> environment, HostDosSettings settings)
    : settings_(std::move(settings)),
      arguments_(std::move(arguments)),
      environment_(std::move(environment)),
      stdout_(STDOUT_FILENO) {
  for (size_t n = 0; n < vectors_.size(); ++n) vectors_[n] = vector_at_start(static_cast<uint8_t>(n));
  for (Handle h = 0; h < 3; ++h) {
    auto file = std::make_unique<OpenFile>();
    file->kind = FileKind::standard;
    file->fd = h;
    files_[h] = std::move(file);
  }
}

HostDos::~HostDos() {
  stdout_.flush();
  for (auto& file : files_) {
    if (!file || file->kind == FileKind::standard || file->fd < 0) continue;
    if (file->blocks) (void)file->blocks->finish();
    (void)file->close_descriptor();
  }
}

template <class T>
DosResult<T> HostDos::recorded(DosResult<T> result) {
  if (!result) {
    last_error_ = extended_error_of(result.failure());
  }
  return result;
}

DosVersion HostDos::version() { return DosVersion{5, 0}; }

std::string HostDos::command_tail() {
  std::string tail;
  for (size_t i = 0; i < arguments_.size(); ++i) {
    if (i > 0) tail += ' ';
    tail += arguments_[i];
  }
  if (tail.size() > kTailLimit) tail.resize(kTailLimit);
  return tail + '\r';
}

std::vector<std::string> HostDos::environment() { return environment_; }

uint8_t HostDos::current_drive() { return kDriveC - 1; }

DosResult<bool> HostDos::drive_exists(uint8_t drive) { return drive == kDriveC; }

DosResult<std::string> HostDos::current_directory(uint8_t drive) {
  if (drive != 0 && drive != kDriveC) return recorded<std::string>(dos_failure(dos_error::kInvalidDrive));
  return recorded(directories_.dos_current_directory());
}

DosResult<void> HostDos::find_first(std::string_view path, uint8_t attributes, FindRecord& record) {
  return recorded(search(path, attributes, record));
}

DosResult<void> HostDos::search(std::string_view path, uint8_t attributes, FindRecord& record) {
  // A directory on the way that is missing or cannot be read is "path not
  // found" for a search; only a critical error gets through as it is.
  const auto not_found = [](const DosFailure& failure) {
    return failure.critical ? failure : dos_failure(dos_error::kPathNotFound);
  };
  const DosResult<host::PathTarget> target = directories_.resolve_target(path);
  if (!target) return not_found(target.failure());
  const std::string& pattern = target.value().last;
  if (pattern.empty()) return dos_failure(dos_error::kNoMoreFiles);
  // Takes the entry when it is a file, or a directory asked for.
  const auto take = [&](const DosEntry& entry) {
    struct stat st {};
    if (::stat(host::join_host_path(target.value().directory, entry.host_name).c_str(), &st) != 0) return false;
    uint8_t found;
    if (S_ISREG(st.st_mode)) {
      found = attribute::kArchive | (is_read_only(st) ? attribute::kReadOnly : 0);
    } else if (S_ISDIR(st.st_mode) && (attributes & attribute::kDirectory) != 0) {
      found = attribute::kDirectory;
    } else {
      return false;
    }
    record.fill(found, entry.dos_name);
    return true;
  };
  if (has_wildcard(pattern)) {
    const auto listing = directories_.listing(target.value().directory);
    if (!listing) return not_found(listing.failure());
    for (const DosEntry& entry : *listing.value()) {
      if (dos_pattern_matches(pattern, entry.dos_name) && take(entry)) return {};
    }
  } else {
    // A plain name is the one entry that an open of it takes, whatever its kind.
    const auto found = directories_.find_host_entry(target.value().directory, pattern);
    if (!found) return not_found(found.failure());
    if (found.value() && take(*found.value())) return {};
  }
  return dos_failure(dos_error::kNoMoreFiles);
}

HostDos::OpenFile* HostDos::find(Handle handle) {
  return handle < files_.size() ? files_[handle].get() : nullptr;
}

std::optional<Handle> HostDos::free_handle() const {
  for (Handle h = kFirstFileHandle; h < files_.size(); ++h) {
    if (!files_[h]) return h;
  }
  return std::nullopt;
}

void HostDos::reach_port(OpenFile& file) {
  // Neither the open nor a transfer may wait for a carrier or a printer that
  // is switched off: the descriptor stays non-blocking.
  if (file.fd < 0) file.fd = open_retrying(file.port_path.c_str(), open_flags(file.access) | O_NONBLOCK);
}

Handle HostDos::install(std::unique_ptr<OpenFile> file) {
  const Handle handle = *free_handle();
  files_[handle] = std::move(file);
  return handle;
}

DosResult<Handle> HostDos::open_device(const DosDevice& device, uint8_t access) {
  if (!free_handle()) return dos_failure(dos_error::kTooManyOpenFiles);
  auto file = std::make_unique<OpenFile>();
  file->access = access;
  file->character_device = true;
  file->info = kCharacterDeviceInfo;
  switch (device.kind) {
    case DosDeviceKind::nul:
      file->kind = FileKind::nul;
      file->info = kNulInfo;
      break;
    case DosDeviceKind::console:
      // Without a terminal the console's output is standard output.
      file->kind = FileKind::console;
      file->info = kConInfo;
      file->fd = open_retrying("/dev/tty", open_flags(access));
      if (file->fd >= 0) file->take_as_console(file->fd);
      break;
    case DosDeviceKind::printer:
    case DosDeviceKind::serial: {
      // DOS opens a port whether or not the hardware is there; a missing one
      // shows at the first transfer, and only a transfer touches the port.
      file->kind = FileKind::port;
      file->serial_port = device.kind == DosDeviceKind::serial;
      file->port_path = settings_.port_device(device);
      break;
    }
  }
  return install(std::move(file));
}

DosResult<Handle> HostDos::open_host_file(const std::string& host_path, uint8_t access) {
  struct stat st {};
  if (::stat(host_path.c_str(), &st) != 0) return host_failure(errno, HostCall::open, false);
  if (!may_open(st, access)) return dos_failure(dos_error::kAccessDenied);
  if (!free_handle()) return dos_failure(dos_error::kTooManyOpenFiles);
  // Neither a port without carrier nor a FIFO without a reader may hang the
  // open (a FIFO that nobody reads is refused), nor may an entry that became
  // one since the stat.
  const int fd = open_without_waiting(host_path.c_str(), open_flags(access));
  if (fd < 0) return host_failure(errno, HostCall::open, S_ISCHR(st.st_mode));
  if (::fstat(fd, &st) != 0 || !is_openable(st, access)) {
    ::close(fd);
    return dos_failure(dos_error::kAccessDenied);
  }
  const bool device_node = S_ISCHR(st.st_mode);
  auto file = std::make_unique<OpenFile>();
  file->fd = fd;
  file->access = access;
  if (S_ISREG(st.st_mode)) file->blocks = std::make_unique<host::BufferedFile>(fd);
  file->character_device = device_node;
  file->info = device_node ? kCharacterDeviceInfo : kDiskFileInfo;
  if (device_node && ::isatty(fd) == 1) file->take_as_console(fd);
  return install(std::move(file));
}

DosResult<Handle> HostDos::open(std::string_view path, uint8_t mode) { return recorded(open_file(path, mode)); }

DosResult<Handle> HostDos::open_file(std::string_view path, uint8_t mode) {
  // Bits 4-6 ask for DOS file sharing, which Linux does not have.
  const uint8_t access = mode & 0x07;
  if (access > kAccessBoth) return dos_failure(dos_error::kInvalidFunction);
  const DosResult<host::PathTarget> target = directories_.resolve_target(path);
  if (!target) return target.failure();
  // DOS's own devices are there in every directory that exists.
  if (const auto device = device_named(path)) return open_device(*device, access);
  if (target.value().names_directory) return dos_failure(dos_error::kAccessDenied);
  if (target.value().last.empty()) return dos_failure(dos_error::kPathNotFound);
  const auto found = directories_.find_host_entry(target.value().directory, target.value().last);
  if (!found) return found.failure();
  if (!found.value()) return dos_failure(dos_error::kFileNotFound);
  return open_host_file(host::join_host_path(target.value().directory, found.value()->host_name), access);
}

DosResult<Handle> HostDos::create(std::string_view path, uint16_t attributes) {
  return recorded(create_file(path, attributes));
}

DosResult<Handle> HostDos::create_file(std::string_view path, uint16_t attributes) {
  const DosResult<host::PathTarget> target = directories_.resolve_target(path);
  if (!target) return target.failure();
  if (const auto device = device_named(path)) return open_device(*device, kAccessBoth);
  if (target.value().names_directory) return dos_failure(dos_error::kAccessDenied);
  const std::string& last = target.value().last;
  const std::optional<std::string> spelling = stored_form(last);
  if (has_wildcard(last) || !spelling) return dos_failure(dos_error::kPathNotFound);
  if ((attributes & (attribute::kVolume | attribute::kDirectory)) != 0) return dos_failure(dos_error::kAccessDenied);
  const bool read_only = (attributes & attribute::kReadOnly) != 0;
  // Runs that make the same new name at one moment: the one that finds the
  // name taken meanwhile looks it up again and takes the entry made.
  for (int attempt = 1;; ++attempt) {
    const auto found = directories_.find_host_entry(target.value().directory, last);
    if (!found) return found.failure();
    if (!free_handle()) return dos_failure(dos_error::kTooManyOpenFiles);
    const bool exists = found.value().has_value();
    const std::string host_path =
        host::join_host_path(target.value().directory, exists ? found.value()->host_name : *spelling);
    // An existing file is cut only in its turn (below).
    int flags = O_RDWR | O_CREAT;
    bool device_node = false;
    bool existing_file = false;
    if (!exists) {
      flags |= O_EXCL;
    } else {
      struct stat st {};
      // A dangling link is an entry all the same: the file is made behind it.
      existing_file = ::stat(host_path.c_str(), &st) == 0;
      if (existing_file) {
        if (!may_open(st, kAccessBoth)) return dos_failure(dos_error::kAccessDenied);
        device_node = S_ISCHR(st.st_mode);
        if (!S_ISREG(st.st_mode)) flags = O_RDWR;
      }
    }
    const int fd = open_retrying(host_path.c_str(), flags, read_only ? 0444 : 0666);
    if (fd < 0 && errno == EEXIST && attempt < kCreateAttempts) {
      directories_.forget(target.value().directory);
      continue;
    }
    if (fd < 0) return host_failure(errno, HostCall::open, device_node);
    if (!exists) directories_.made(target.value().directory, *spelling);
    // What is cut is decided by the file opened, not by what the entry was
    // when it was looked at: a link made meanwhile may lead anywhere.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || (existing_file && !may_open(opened, kAccessBoth))) {
      ::close(fd);
      return dos_failure(dos_error::kAccessDenied);
    }
    const bool regular = S_ISREG(opened.st_mode);
    device_node = S_ISCHR(opened.st_mode);
    if (exists && regular) {
      // DOS with file sharing refuses to cut a file that is open, so no link
      // that appears meanwhile can make the run cut the report it reads; a
      // file that another run writes is cut only in its turn.
      const bool turn = !open_under_a_handle(identity_of(opened)) && wait_for_turn(fd, settings_.turn_wait);
      if (!turn) {
        ::close(fd);
        return sharing_violation();
      }
      if (host::retrying([fd] { return ::ftruncate(fd, 0); }) != 0) {
        const int error = errno;
        ::close(fd);
        return host_failure(error, HostCall::open, false);
      }
    }
    if (!exists && !read_only) {
      // A umask that takes the owner's write bit would make a normal new file
      // read-only for DOS.
      struct stat st {};
      if (::fstat(fd, &st) == 0 && is_read_only(st)) ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR);
    }
    auto file = std::make_unique<OpenFile>();
    file->fd = fd;
    file->access = kAccessBoth;
    if (regular) file->blocks = std::make_unique<host::BufferedFile>(fd);
    file->character_device = device_node;
    file->info = device_node ? kCharacterDeviceInfo : kDiskFileInfo;
    if (device_node && ::isatty(fd) == 1) file->take_as_console(fd);
    return install(std::move(file));
  }
}

bool HostDos::open_under_a_handle(const FileIdentity& file) const {
  return std::any_of(files_.begin(), files_.end(), [&](const std::unique_ptr<OpenFile>& other) {
    return other && regular_file_of(other->fd) == file;
  });
}

DosResult<void> HostDos::close(Handle handle) { return recorded(close_file(handle)); }

DosResult<void> HostDos::close_file(Handle handle) {
  OpenFile* file = find(handle);
  if (file == nullptr) return dos_failure(dos_error::kInvalidHandle);
  // The standard handles stay with the process.
  if (file->kind == FileKind::standard) return {};
  std::unique_ptr<OpenFile> closing = std::move(files_[handle]);
  const int written_out = closing->blocks ? closing->blocks->finish() : 0;
  // Linux frees the descriptor even when close reports EINTR.
  if (const int error = closing->close_descriptor(); error != 0 && error != EINTR) {
    return host_failure(error, HostCall::close, closing->character_device);
  }
  if (written_out != 0) return host_failure(written_out, HostCall::close, false);
  return {};
}

DosResult<uint16_t> HostDos::read(Handle handle, std::span<uint8_t> into) {
  OpenFile* file = find(handle);
  if (file == nullptr) return recorded<uint16_t>(dos_failure(dos_error::kInvalidHandle));
  // The report's reads, 512 bytes each, mostly come from the block read ahead.
  if (file->blocks && file->access != kAccessWrite && into.size() <= kCountLimit && file->blocks->read_from_block(into)) {
    return static_cast<uint16_t>(into.size());
  }
  return recorded(read_file(*file, into));
}

DosResult<uint16_t> HostDos::read_file(OpenFile& file, std::span<uint8_t> into) {
  if (file.access == kAccessWrite) return dos_failure(dos_error::kAccessDenied);
  into = into.first(std::min<size_t>(into.size(), kCountLimit));
  if (into.empty() || file.kind == FileKind::nul) return uint16_t{0};
  if (file.kind == FileKind::port) {
    reach_port(file);
    if (file.fd < 0) return critical_failure(critical_code::kNotReady, true);
  }
  // CON without a terminal reads standard input.
  const int fd = file.fd >= 0 ? file.fd : STDIN_FILENO;
  // What the program asked for last should be on the screen before it waits.
  if (file.kind == FileKind::console || fd == STDIN_FILENO) write_out_console();
  if (file.blocks) {
    size_t count = 0;
    if (const int error = file.blocks->read(into, count); error != 0) return host_failure(error, HostCall::read, false);
    return static_cast<uint16_t>(count);
  }
  const ssize_t n = host::retrying([&] { return ::read(fd, into.data(), into.size()); });
  if (n < 0) return host_failure(errno, HostCall::read, file.character_device);
  return static_cast<uint16_t>(n);
}

DosResult<uint16_t> HostDos::write(Handle handle, std::span<const uint8_t> from) {
  // Standard output, which takes the echo of every line, stays handle 1
  // for the whole run: straight into its buffer.
  if (handle == kStdout) {
    from = from.first(std::min<size_t>(from.size(), kCountLimit));
    stdout_.put(from);
    return static_cast<uint16_t>(from.size());
  }
  OpenFile* file = find(handle);
  if (file == nullptr) return recorded<uint16_t>(dos_failure(dos_error::kInvalidHandle));
  // The summary file's writes, 512 bytes each, mostly join the waiting block.
  if (file->blocks && file->access != kAccessRead && from.size() <= kCountLimit && file->blocks->write_to_block(from)) {
    return static_cast<uint16_t>(from.size());
  }
  return recorded(write_file(*file, from));
}

DosResult<uint16_t> HostDos::write_file(OpenFile& file, std::span<const uint8_t> from) {
  if (file.access == kAccessRead) return dos_failure(dos_error::kAccessDenied);
  from = from.first(std::min<size_t>(from.size(), kCountLimit));
  const auto count = static_cast<uint16_t>(from.size());
  if (file.kind == FileKind::nul) return count;
  if (file.kind == FileKind::console && file.fd < 0) {
    stdout_.put(from);
    return count;
  }
  if (file.kind == FileKind::port) reach_port(file);
  if (file.fd < 0) return critical_failure(critical_code::kNotReady, true);
  if (from.empty()) {
    if (!file.blocks) return uint16_t{0};
    // Runs that write one summary file take turns from its cut on; one
    // whose turn does not come writes nothing.
    if (!wait_for_turn(file.fd, settings_.turn_wait)) return sharing_violation();
    const int error = file.blocks->truncate();
    if (error != 0) return host_failure(error, HostCall::write, false);
    return uint16_t{0};
  }
  if (file.on_standard_output && bios_ != nullptr && bios_->shows_console_output()) {
    for (const uint8_t byte : from) bios_->teletype(byte);
    return count;
  }
  // Output to the terminal or standard error comes after what stdout holds.
  if (file.glyphs || file.kind == FileKind::standard) stdout_.flush();
  if (file.glyphs) {
    const int error = host::write_glyphs(file.fd, from);
    if (error != 0) return host_failure(error, HostCall::write, true);
    return count;
  }
  size_t written = 0;
  const int idle_limit_ms = file.kind == FileKind::port ? kPortIdleLimitMs : -1;
  const int error = file.blocks ? file.blocks->write(from, written)
                                : host::write_fully(file.fd, from, written, idle_limit_ms);
  if (error == 0) return count;
  if (const auto failure = host::dos_failure_for(error, HostCall::write, file.character_device)) return *failure;
  return static_cast<uint16_t>(written);
}

DosResult<uint16_t> HostDos::device_info(Handle handle) {
  const OpenFile* file = find(handle);
  if (file == nullptr) return recorded<uint16_t>(dos_failure(dos_error::kInvalidHandle));
  if (file->kind == FileKind::standard) {
    return ::isatty(file->fd) == 1 ? uint16_t(kConsoleHandleInfo | (file->info & device_bits::kRawMode))
                                   : kDiskFileInfo;
  }
  return file->info;
}

DosResult<void> HostDos::set_device_info(Handle handle, uint16_t info) {
  OpenFile* file = find(handle);
  if (file == nullptr) return recorded<void>(dos_failure(dos_error::kInvalidHandle));
  // Only raw mode is kept; it changes nothing in how bytes pass on Linux.
  file->info = static_cast<uint16_t>((file->info & ~device_bits::kRawMode) | (info & device_bits::kRawMode));
  return {};
}

DosResult<bool> HostDos::handle_is_remote(Handle handle) {
  if (find(handle) == nullptr) return recorded<bool>(dos_failure(dos_error::kInvalidHandle));
  return false;
}

DosResult<void> HostDos::set_serial_settings(Handle handle, const SerialSettings& settings) {
  OpenFile* file = find(handle);
  if (file == nullptr) return recorded<void>(dos_failure(dos_error::kInvalidHandle));
  if (!file->serial_port) return recorded<void>(dos_failure(dos_error::kInvalidFunction));
  reach_port(*file);
  if (file->fd < 0) return recorded<void>(dos_failure(dos_error::kFileNotFound));
  if (!file->line_before) file->line_before = host::line_settings(file->fd);
  if (host::configure_serial_line(file->fd, settings) != 0) {
    return recorded<void>(dos_failure(dos_error::kAccessDenied));
  }
  return {};
}

uint16_t HostDos::extended_error() { return last_error_; }

std::optional<FileIdentity> HostDos::identity(std::string_view path) {
  if (device_named(path)) return std::nullopt;
  const DosResult<host::PathTarget> target = directories_.resolve_target(path);
  if (!target) return std::nullopt;
  std::string host_path = target.value().directory;
  if (!target.value().names_directory) {
    const auto found = directories_.find_host_entry(target.value().directory, target.value().last);
    if (!found || !found.value()) return std::nullopt;
    host_path = host::join_host_path(host_path, found.value()->host_name);
  }
  struct stat st {};
  if (::stat(host_path.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

std::optional<FileIdentity> HostDos::handle_identity(Handle handle) {
  const OpenFile* file = find(handle);
  if (file == nullptr || file->kind != FileKind::host || file->fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) return std::nullopt;
  return identity_of(st);
}

std::optional<FileIdentity> HostDos::standard_output_identity() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return identity_of(st);
}

// Standard output is a file the run names (verider r.txt >> r.txt): what is
// still waiting for it goes to standard error too.
void HostDos::send_console_output_to_standard_error() { stdout_.retarget(STDERR_FILENO); }

DosResult<uint16_t> HostDos::allocate_memory(uint16_t paragraphs) { return recorded(memory_.allocate(paragraphs)); }

DosResult<void> HostDos::free_memory(uint16_t segment) { return recorded(memory_.free(segment)); }

std::span<uint8_t> HostDos::memory_block(uint16_t segment) { return memory_.block(segment); }

void HostDos::console_output(uint8_t byte) {
  if (bios_ != nullptr && bios_->shows_console_output()) {
    bios_->teletype(byte);
    return;
  }
  stdout_.put(byte);
}

void HostDos::write_out_console() {
  stdout_.flush();
  if (bios_ != nullptr) bios_->flush();
}

uint8_t HostDos::flush_and_wait_key() {
  write_out_console();
  return host::wait_for_key([this] { write_out_console(); });
}

void HostDos::flush_keyboard() { host::drop_key_input(); }

bool HostDos::break_checking() { return break_checking_; }

void HostDos::set_break_checking(bool on) { break_checking_ = on; }

FarPointer HostDos::interrupt_vector(uint8_t number) { return vectors_[number]; }

void HostDos::set_interrupt_vector(uint8_t number, FarPointer handler) { vectors_[number] = handler; }

void HostDos::terminate(uint8_t) {
  vectors_[kBreakExitVector] = vector_at_start(kBreakExitVector);
  stdout_.flush();
  if (bios_ != nullptr) bios_->release();
  host::restore_terminal();
}

}  // namespace verider
