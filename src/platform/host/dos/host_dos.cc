/*
 * Answers DOS service calls with host system calls. Paths go through the directory resolver or,
 * for names that stand for a descriptor, straight to fstat. Opened files are installed in the
 * handle table, and later calls look them up there by number. Reads and writes first try the
 * file's buffered block and fall back to the general path; standard output skips the table and
 * goes into the console's buffer. Calls that pass their failure through recorded() leave its code
 * for extended_error(). Alongside this runs a check of whether standard error leads into one of
 * the run's own files, which decides where late messages may go.
 */
#include "platform/host/dos/host_dos.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/dos_names.h"
#include "platform/interrupt_vectors.h"
#include "platform/host/console/terminal_modes.h"
#include "platform/host/sys/system_calls.h"

namespace verider {

namespace {

constexpr uint8_t kDriveC = 3;  // 1 = A
// DOS byte counts are 16 bits wide. Longer requests are cut to 65535, so the casts to uint16_t
// below cannot wrap: 65536 would come out as 0.
constexpr uint16_t kCountLimit = 0xFFFF;

bool has_wildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

}  // namespace

// Members are built in the order the class declares them, not the order listed here. opener_ is
// given settings_, directories_ and handles_, so its declaration has to stay after theirs.
HostDos::HostDos(host::Console& console, std::vector<std::string> arguments, std::vector<std::string> environment,
                 HostDosSettings settings)
    : console_(console),
      settings_(std::move(settings)),
      arguments_(std::move(arguments)),
      environment_(std::move(environment)),
      handles_(console),
      opener_(console, directories_, handles_, settings_) {
  // The counter is wider than the vector number on purpose: a uint8_t would wrap from 255 to 0 and
  // never reach 256.
  for (size_t n = 0; n < vectors_.size(); ++n) vectors_[n] = vector_at_start(static_cast<uint8_t>(n));
  // When descriptor 2 is not open, standard_error_ stays empty, and the later comparisons with it
  // are skipped.
  if (const host::SysResult<struct stat> error = host::status_of(STDERR_FILENO)) {
    standard_error_ = host::identity_of(error.value());
  }
}

// The body runs before the members are destroyed, so the buffered output is written while the
// handle table still exists.
HostDos::~HostDos() { console_.standard_output().flush(); }

// Notes a failure's code on its way out and hands the result on unchanged. A success leaves
// last_error_ alone, so extended_error() keeps telling of the latest recorded failure even after
// calls that worked.
template <class T>
DosResult<T> HostDos::recorded(DosResult<T> result) {
  if (!result) last_error_ = extended_error_of(result.failure());
  return result;
}

// Common end of open() and create(): passes a failure through for the caller to record, or hands
// ownership of the new file to the handle table.
DosResult<Handle> HostDos::installed(DosResult<std::unique_ptr<host::OpenHandle>> opened) {
  if (!opened) return opened.failure();
  // Once set, this stays set for the rest of the run, even after the file is closed.
  if (standard_error_ && opened.value()->identity() == standard_error_) error_into_run_file_ = true;
  // A file written while reports are read is mostly a copy of what they
  // have left: it reserves space no further.
  if (host::BufferedFile* blocks = opened.value()->blocks();
      blocks != nullptr && opened.value()->access() != host::access_code::kRead) {
    // The callback holds a pointer to this object, so it is good only as long as the HostDos
    // itself, which cannot be copied.
    blocks->expect_growth([this] { return handles_.left_to_read(); });
  }
  return handles_.install(std::move(opened.value()));
}

DosVersion HostDos::version() { return DosVersion{5, 0}; }

// Arguments "a" and "b" give "a b" and a carriage return; no arguments give the return alone. The
// cut comes before the return is added, so the result has at most 127 bytes and always ends in
// one.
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

// Counted from 0 here, so C: is 2, while drive_exists() and current_directory() take 3 for it.
uint8_t HostDos::current_drive() { return kDriveC - 1; }

DosResult<bool> HostDos::drive_exists(uint8_t drive) { return drive == kDriveC; }

DosResult<std::string> HostDos::current_directory(uint8_t drive) {
  // Drive 0 stands for the current drive, which is always C:.
  if (drive != 0 && drive != kDriveC) return recorded<std::string>(dos_failure(dos_error::kInvalidDrive));
  return recorded(directories_.dos_current_directory());
}

DosResult<void> HostDos::find_first(std::string_view path, uint8_t attributes, FindRecord& record) {
  return recorded(search(path, attributes, record));
}

// Reports the first match only and keeps no position to go on from. The record is filled only when
// an entry is taken, so a failed search leaves it as it was. Failures are returned bare, since
// find_first() records them.
DosResult<void> HostDos::search(std::string_view path, uint8_t attributes, FindRecord& record) {
  // A directory on the way that is missing or cannot be read is "path not
  // found" for a search; only a critical error gets through as it is.
  const auto not_found = [](const DosFailure& failure) {
    return failure.critical ? failure : dos_failure(dos_error::kPathNotFound);
  };
  if (const auto descriptor = host::descriptor_named(path)) return search_descriptor(*descriptor, attributes, record);
  const DosResult<host::PathTarget> target = directories_.resolve_target(path);
  if (!target) return not_found(target.failure());
  const std::string& pattern = target.value().last;
  // The last part is empty when the path ends in a separator, "." or "..": there is a directory
  // but no name to look for in it.
  if (pattern.empty()) return dos_failure(dos_error::kNoMoreFiles);
  // Takes the entry when it is a file, or a directory asked for.
  const auto take = [&](const DosEntry& entry) {
    const host::SysResult<struct stat> st = host::status_at(host::join_host_path(target.value().directory, entry.host_name));
    // An entry that cannot be examined, such as one removed since the directory was read, is
    // passed over and does not end the search.
    if (!st) return false;
    uint8_t found;
    if (S_ISREG(st.value().st_mode)) {
      found = attribute::kArchive | (host::is_read_only(st.value()) ? attribute::kReadOnly : 0);
    } else if (S_ISDIR(st.value().st_mode) && (attributes & attribute::kDirectory) != 0) {
      found = attribute::kDirectory;
    } else {
      return false;
    }
    record.fill(found, entry.dos_name);
    return true;
  };
  // A pattern needs the DOS names of the whole directory. A plain name goes to find_host_entry(),
  // which can often answer with a few lookups.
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
    // If this entry is refused, for example a directory when none was asked for, nothing else is
    // tried.
    if (found.value() && take(*found.value())) return {};
  }
  return dos_failure(dos_error::kNoMoreFiles);
}

// The counterpart of the path search for a name that stands for a descriptor: there is no
// directory to read, so the descriptor's own status decides, and the record gets the descriptor's
// name.
DosResult<void> HostDos::search_descriptor(const host::DescriptorName& descriptor, uint8_t attributes,
                                           FindRecord& record) {
  // A descriptor that is not open is a name that is not there.
  const host::SysResult<struct stat> st = host::status_of(descriptor.descriptor);
  if (!st) return dos_failure(dos_error::kNoMoreFiles);
  const mode_t kind = st.value().st_mode;
  uint8_t found;
  if (S_ISREG(kind)) {
    found = attribute::kArchive | (host::is_read_only(st.value()) ? attribute::kReadOnly : 0);
  } else if (S_ISFIFO(kind) || S_ISSOCK(kind)) {
    // Read as a file is, the bytes as they come.
    found = attribute::kArchive;
  } else if (S_ISDIR(kind) && (attributes & attribute::kDirectory) != 0) {
    found = attribute::kDirectory;
  } else {
    return dos_failure(dos_error::kNoMoreFiles);
  }
  record.fill(found, descriptor.name);
  return {};
}

DosResult<Handle> HostDos::open(std::string_view path, uint8_t mode) {
  return recorded(installed(opener_.open(path, mode)));
}

DosResult<Handle> HostDos::create(std::string_view path, uint16_t attributes) {
  return recorded(installed(opener_.create(path, attributes)));
}

DosResult<void> HostDos::close(Handle handle) { return recorded(close_handle(handle)); }

// A file that does not close, such as a standard handle, reports success and stays in the table.
// Any other is taken out of the table before its close, so the handle is gone even when the close
// fails.
DosResult<void> HostDos::close_handle(Handle handle) {
  host::OpenHandle* file = handles_.find(handle);
  if (file == nullptr) return dos_failure(dos_error::kInvalidHandle);
  if (!file->closes()) return {};
  return handles_.take(handle)->close();
}

DosResult<uint16_t> HostDos::read(Handle handle, std::span<uint8_t> into) {
  host::OpenHandle* file = handles_.find(handle);
  if (file == nullptr) return recorded<uint16_t>(dos_failure(dos_error::kInvalidHandle));
  // The report's reads, 512 bytes each, mostly come from the block read ahead.
  if (host::BufferedFile* blocks = file->blocks(); blocks != nullptr && file->access() != host::access_code::kWrite &&
                                                   into.size() <= kCountLimit && blocks->read_from_block(into)) {
    return static_cast<uint16_t>(into.size());
  }
  return recorded(read_from(*file, into));
}

// Looks at data without consuming it; take_reads() then moves past what was used. An unknown or
// write-only handle gives an empty view and records no error.
std::span<const uint8_t> HostDos::read_view(Handle handle, uint16_t read_size) {
  host::OpenHandle* file = handles_.find(handle);
  if (file == nullptr || file->access() == host::access_code::kWrite) return {};
  if (file->blocks() == nullptr) return file->view(read_size);
  return file->blocks()->view(read_size);
}

// Consumes `count` reads of `read_size` bytes seen through read_view(), so for a count above zero
// the handle must be open. The product is computed as size_t: 200 reads of 512 bytes are 102400,
// beyond 16 bits.
void HostDos::take_reads(Handle handle, uint16_t read_size, size_t count) {
  if (count == 0) return;
  host::OpenHandle* file = handles_.find(handle);
  if (file->blocks() == nullptr) {
    file->take(count * read_size);
  } else {
    file->blocks()->take(count * read_size);
  }
}

// Access is checked before the length, so even an empty read of a write-only file is refused. An
// empty read otherwise returns 0 without reaching the file.
DosResult<uint16_t> HostDos::read_from(host::OpenHandle& file, std::span<uint8_t> into) {
  if (file.access() == host::access_code::kWrite) return dos_failure(dos_error::kAccessDenied);
  into = into.first(std::min<size_t>(into.size(), kCountLimit));
  if (into.empty()) return uint16_t{0};
  return file.read(into);
}

DosResult<uint16_t> HostDos::write(Handle handle, std::span<const uint8_t> from) {
  // Standard output, which takes the echo of every line, stays handle 1
  // for the whole run: straight into its buffer.
  if (handle == kStdout) {
    from = from.first(std::min<size_t>(from.size(), kCountLimit));
    console_.standard_output().put(from);
    return static_cast<uint16_t>(from.size());
  }
  host::OpenHandle* file = handles_.find(handle);
  if (file == nullptr) return recorded<uint16_t>(dos_failure(dos_error::kInvalidHandle));
  // The summary file's writes, 512 bytes each, mostly join the waiting block.
  if (host::BufferedFile* blocks = file->blocks(); blocks != nullptr && file->access() != host::access_code::kRead &&
                                                   from.size() <= kCountLimit && blocks->write_to_block(from)) {
    return static_cast<uint16_t>(from.size());
  }
  return recorded(write_to(*file, from));
}

// Unlike read_from(), an empty request is passed on, because an empty write cuts the file at its
// position.
DosResult<uint16_t> HostDos::write_to(host::OpenHandle& file, std::span<const uint8_t> from) {
  if (file.access() == host::access_code::kRead) return dos_failure(dos_error::kAccessDenied);
  return file.write(from.first(std::min<size_t>(from.size(), kCountLimit)));
}

DosResult<uint16_t> HostDos::device_info(Handle handle) {
  const host::OpenHandle* file = handles_.find(handle);
  if (file == nullptr) return recorded<uint16_t>(dos_failure(dos_error::kInvalidHandle));
  return file->device_info();
}

DosResult<void> HostDos::set_device_info(Handle handle, uint16_t info) {
  host::OpenHandle* file = handles_.find(handle);
  if (file == nullptr) return recorded<void>(dos_failure(dos_error::kInvalidHandle));
  file->set_device_info(info);
  return {};
}

DosResult<bool> HostDos::handle_is_remote(Handle handle) {
  if (handles_.find(handle) == nullptr) return recorded<bool>(dos_failure(dos_error::kInvalidHandle));
  return false;
}

DosResult<void> HostDos::set_serial_settings(Handle handle, const SerialSettings& settings) {
  host::OpenHandle* file = handles_.find(handle);
  if (file == nullptr) return recorded<void>(dos_failure(dos_error::kInvalidHandle));
  return recorded(file->set_serial_settings(settings));
}

// Reading the code does not clear it; it is 0 until a first failure is recorded.
uint16_t HostDos::extended_error() { return last_error_; }

// Tries descriptor names, then devices, which have no identity, then paths. Every failure comes
// back as an empty result and leaves extended_error() untouched.
std::optional<FileIdentity> HostDos::identity(std::string_view path) {
  if (const auto descriptor = host::descriptor_named(path)) {
    const host::SysResult<struct stat> st = host::status_of(descriptor->descriptor);
    if (!st) return std::nullopt;
    return host::identity_of(st.value());
  }
  if (device_named(path)) return std::nullopt;
  const DosResult<host::PathTarget> target = directories_.resolve_target(path);
  if (!target) return std::nullopt;
  std::string host_path = target.value().directory;
  // A path ending in "." or ".." already resolved to the directory itself, so there is no entry to
  // look up.
  if (!target.value().names_directory) {
    const auto found = directories_.find_host_entry(target.value().directory, target.value().last);
    // Two different misses: the lookup itself failed, or it worked and found no such name.
    if (!found || !found.value()) return std::nullopt;
    host_path = host::join_host_path(host_path, found.value()->host_name);
  }
  const host::SysResult<struct stat> st = host::status_at(host_path);
  if (!st) return std::nullopt;
  return host::identity_of(st.value());
}

std::optional<FileIdentity> HostDos::handle_identity(Handle handle) {
  const host::OpenHandle* file = handles_.find(handle);
  if (file == nullptr) return std::nullopt;
  return file->identity();
}

// Handle 1 is the process's descriptor 1 for the whole run: a standard
// handle is never closed, and files are installed from handle 5 up.
std::optional<FileIdentity> HostDos::standard_output_identity() { return handles_.find(kStdout)->regular_file(); }

// Standard output is a file the run names (verider r.txt >> r.txt): what is
// still waiting for it goes to standard error too, unless that leads into
// one of the run's files as well (verider r.txt >> r.txt 2>> r.txt).
void HostDos::send_console_output_to_standard_error() {
  // standard_error_ is tested first because two empty optionals compare equal: an unknown standard
  // error would otherwise match a standard output that is no regular file.
  if (standard_error_ && standard_output_identity() == standard_error_) error_into_run_file_ = true;
  console_.send_output_elsewhere(error_into_run_file_ ? host::Console::Elsewhere::terminal
                                                      : host::Console::Elsewhere::standard_error);
}

void HostDos::tell_failure(std::string_view what) {
  constexpr std::string_view kName = "verider: ";
  // The 256-byte line keeps 9 for the prefix and 1 for the line feed, leaving 246 for the message;
  // a longer one is cut there. A second call replaces the first.
  const size_t room = failure_line_.size() - kName.size() - 1;
  what = what.substr(0, room);
  std::copy(kName.begin(), kName.end(), failure_line_.begin());
  std::copy(what.begin(), what.end(), failure_line_.begin() + kName.size());
  // A 5-byte message gives 14 here and 15 with its line feed. Even an empty message leaves a size
  // above 0, which is how failure_to_tell() knows that something was told.
  failure_size_ = kName.size() + what.size();
  failure_line_[failure_size_++] = '\n';
}

// The view points into this object's own buffer, so it has to be used before the object goes away
// or tell_failure() is called again.
std::string_view HostDos::failure_to_tell() const {
  if (failure_size_ == 0 || error_into_run_file_ || console_.output_sent_elsewhere()) return {};
  // At a terminal the report was shown where the user looks.
  if (host::is_terminal(STDOUT_FILENO)) return {};
  // Standard error that is standard output's file has the report already.
  const host::SysResult<struct stat> output = host::status_of(STDOUT_FILENO);
  // If either descriptor could not be examined, the two count as different and the line is still
  // handed out.
  if (output && standard_error_ && host::identity_of(output.value()) == *standard_error_) return {};
  return {failure_line_.data(), failure_size_};
}

DosResult<uint16_t> HostDos::allocate_memory(uint16_t paragraphs) { return recorded(memory_.allocate(paragraphs)); }

DosResult<void> HostDos::free_memory(uint16_t segment) { return recorded(memory_.free(segment)); }

std::span<uint8_t> HostDos::memory_block(uint16_t segment) { return memory_.block(segment); }

void HostDos::console_output(uint8_t byte) { console_.console_output(byte); }

uint8_t HostDos::flush_and_wait_key() { return console_.wait_for_key(); }

void HostDos::flush_keyboard() { host::drop_key_input(); }

bool HostDos::break_checking() { return break_checking_; }

void HostDos::set_break_checking(bool on) { break_checking_ = on; }

// The table has 256 entries, so every uint8_t is a valid index.
FarPointer HostDos::interrupt_vector(uint8_t number) { return vectors_[number]; }

void HostDos::set_interrupt_vector(uint8_t number, FarPointer handler) { vectors_[number] = handler; }

void HostDos::terminate(uint8_t) {
  // Only this vector goes back to its starting value; others the program has set keep their
  // handlers.
  vectors_[kBreakExitVector] = vector_at_start(kBreakExitVector);
  console_.release();
}

}  // namespace verider
