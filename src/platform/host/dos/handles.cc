/*
 * Carries DOS reads, writes and closes to host descriptors and turns what the host answers into
 * DOS counts and failures. Each kind of handle is a subclass of OpenHandle private to this code
 * and made by a factory function, and HandleTable owns the open ones by number. A transfer passes
 * from the handle to a system call, a BufferedFile, a StreamReader or the Console, and its outcome
 * mostly comes back through read_result or write_result. The standard and console handles share
 * one Console, and flush its standard output before they write to a descriptor themselves.
 */
#include "platform/host/dos/handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/host/console/cp437.h"
#include "platform/host/dos/host_errors.h"
#include "platform/host/sys/ports.h"
#include "platform/host/sys/system_calls.h"

namespace verider::host {

namespace {

// How long a printer or serial port may take no byte before it is "not
// ready", as a PC's printer times out.
constexpr int kPortIdleLimitMs = 20000;

// A descriptor whose status cannot be read gives none, as does one of the wrong kind when
// `regular_only` is set; callers cannot tell the two apart.
std::optional<FileIdentity> identity_of(int fd, bool regular_only) {
  const SysResult<struct stat> st = status_of(fd);
  if (!st || (regular_only && !S_ISREG(st.value().st_mode))) return std::nullopt;
  // Without the qualifier the name would find only this function, which hides the one of the
  // enclosing namespace.
  return host::identity_of(st.value());
}

// A descriptor that the handle owns, closed with it.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { (void)close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  // Does not close a descriptor already held, so it is for an empty Descriptor alone; reach()
  // calls it only while the number is negative.
  void take(int fd) { fd_ = fd; }
  SysResult<void> close() {
    // Emptied before the close and whatever its outcome, so a second close() or the destructor
    // does nothing. A number closed twice might by then belong to another file.
    const int fd = std::exchange(fd_, -1);
    if (fd < 0) return {};
    return close_descriptor(fd);
  }

 private:
  int fd_;
};

DosResult<uint16_t> read_result(const SysResult<size_t>& read, bool character_device) {
  if (!read) return host_failure(read.error(), HostCall::read, character_device);
  // The count fits in 16 bits because the host DOS cuts a request to FFFFh before it comes here.
  return static_cast<uint16_t>(read.value());
}

// A write as DOS reports it: the count asked for, a failure, or for a full
// disk the count that the host took.
DosResult<uint16_t> write_result(const SysResult<void>& written, size_t taken, size_t count, bool character_device) {
  if (written) return static_cast<uint16_t>(count);
  // An error without a DOS failure of its own becomes a short count: of 512 bytes asked for and
  // 200 taken, the program is told 200 and sees no error.
  if (const auto failure = dos_failure_for(written.error(), HostCall::write, character_device)) return *failure;
  return static_cast<uint16_t>(taken);
}

DosResult<void> close_result(const SysResult<void>& closed, bool character_device) {
  if (!closed) return host_failure(closed.error(), HostCall::close, character_device);
  return {};
}

DosFailure not_ready() { return critical_failure(critical_code::kNotReady, true); }

// The descriptor is borrowed, hence a plain int and not a Descriptor: neither the destructor nor
// the inherited close(), which does nothing, closes the process's own stream.
class StandardHandle final : public OpenHandle {
 public:
  StandardHandle(int fd, Console& console) : OpenHandle(access_code::kBoth, info_word::kDiskFile), fd_(fd), console_(console) {}

  DosResult<uint16_t> read(std::span<uint8_t> into) override {
    // What the program asked for last should be on the screen before it waits.
    if (fd_ == STDIN_FILENO) console_.write_out();
    return read_result(read_some(fd_, into), false);
  }
  DosResult<uint16_t> write(std::span<const uint8_t> from) override {
    // Unlike in RegularFile, an empty write cuts nothing here, even when the stream is redirected
    // to a regular file.
    if (from.empty()) return uint16_t{0};
    // Standard error comes after what standard output holds.
    console_.standard_output().flush();
    size_t taken = 0;
    return write_result(write_fully(fd_, from, taken), taken, from.size(), false);
  }
  uint16_t device_info() const override {
    if (!is_terminal(fd_)) return info_word::kDiskFile;
    // The stored word began as a disk file's, so only its raw mode bit, which set_device_info()
    // may have changed, is carried over.
    return static_cast<uint16_t>(info_word::kStandardConsole | (OpenHandle::device_info() & device_bits::kRawMode));
  }
  std::optional<FileIdentity> regular_file() const override { return identity_of(fd_, true); }
  bool closes() const override { return false; }

 private:
  int fd_;
  Console& console_;
};

class RegularFile final : public OpenHandle {
 public:
  RegularFile(int fd, uint8_t access, std::chrono::milliseconds turn_wait, ReadAhead (*read_ahead)())
      : OpenHandle(access, info_word::kDiskFile), fd_(fd), file_(fd), turn_wait_(turn_wait) {
    // The pointer to a member holds for the handle's whole life, since an OpenHandle can be
    // neither copied nor moved. It also makes left_to_read() count this file when it is open for
    // reading alone.
    blocks_ = &file_;
    if (access == access_code::kRead) file_.allow_reading_thread(read_ahead);
  }
  ~RegularFile() override {
    // For a handle dropped without close(): its blocks are still finished, but a failure has
    // nobody to go to. After close() the descriptor is -1 and this is passed over.
    if (fd_.get() >= 0) (void)file_.finish();
  }

  DosResult<uint16_t> read(std::span<uint8_t> into) override { return read_result(file_.read(into), false); }
  DosResult<uint16_t> write(std::span<const uint8_t> from) override {
    if (from.empty()) {
      // Runs that write one summary file take turns from its cut on; one
      // whose turn does not come writes nothing.
      if (!take_turn(fd_.get(), turn_wait_)) return critical_failure(critical_code::kSharingViolation, false);
      // Cut only once the turn is held; the other way round, a run still waiting would empty the
      // file that another is writing.
      if (const SysResult<void> cut = file_.truncate(); !cut) return host_failure(cut.error(), HostCall::write, false);
      return uint16_t{0};
    }
    size_t taken = 0;
    const SysResult<void> written = file_.write(from, taken);
    return write_result(written, taken, from.size(), false);
  }
  std::optional<FileIdentity> identity() const override { return identity_of(fd_.get(), false); }
  std::optional<FileIdentity> regular_file() const override { return identity_of(fd_.get(), true); }
  DosResult<void> close() override {
    // Finished while the descriptor is still open, then closed whatever came of it. When both
    // steps fail the close's failure is the one reported; the first step's shows only after a good
    // close.
    const SysResult<void> written_out = file_.finish();
    if (const DosResult<void> closed = close_result(fd_.close(), false); !closed) return closed;
    return close_result(written_out, false);
  }

 private:
  // Declared first, closed last: the blocks are written out before.
  Descriptor fd_;
  BufferedFile file_;
  std::chrono::milliseconds turn_wait_;
};

class StreamFile final : public OpenHandle {
 public:
  explicit StreamFile(int fd) : OpenHandle(access_code::kRead, info_word::kDiskFile), fd_(fd), reader_(fd) {}

  DosResult<uint16_t> read(std::span<uint8_t> into) override { return read_result(reader_.read(into), false); }
  DosResult<uint16_t> write(std::span<const uint8_t>) override { return dos_failure(dos_error::kAccessDenied); }
  // Viewed bytes stay unread until take() counts them off. Both work on the same reader as read(),
  // so the three share one position in the stream.
  std::span<const uint8_t> view(size_t read_size) override { return reader_.view(read_size); }
  void take(size_t count) override { reader_.take(count); }
  std::optional<FileIdentity> identity() const override { return identity_of(fd_.get(), false); }
  DosResult<void> close() override { return close_result(fd_.close(), false); }

 private:
  Descriptor fd_;
  StreamReader reader_;
};

// Transfers go straight to the descriptor, with no blocks between. `character_device` decides the
// information word and also how host errors are translated. As regular_file() is not overridden,
// such a handle never counts as an open regular file.
class HostNode final : public OpenHandle {
 public:
  HostNode(int fd, uint8_t access, bool character_device)
      : OpenHandle(access, character_device ? info_word::kCharacterDevice : info_word::kDiskFile),
        fd_(fd),
        character_device_(character_device) {}

  DosResult<uint16_t> read(std::span<uint8_t> into) override {
    return read_result(read_some(fd_.get(), into), character_device_);
  }
  DosResult<uint16_t> write(std::span<const uint8_t> from) override {
    if (from.empty()) return uint16_t{0};
    size_t taken = 0;
    return write_result(write_fully(fd_.get(), from, taken), taken, from.size(), character_device_);
  }
  std::optional<FileIdentity> identity() const override { return identity_of(fd_.get(), false); }
  DosResult<void> close() override { return close_result(fd_.close(), character_device_); }

 private:
  Descriptor fd_;
  bool character_device_;
};

class NulDevice final : public OpenHandle {
 public:
  explicit NulDevice(uint8_t access) : OpenHandle(access, info_word::kNul) {}
  DosResult<uint16_t> read(std::span<uint8_t>) override { return uint16_t{0}; }
  DosResult<uint16_t> write(std::span<const uint8_t> from) override { return static_cast<uint16_t>(from.size()); }
};

class ConsoleDevice final : public OpenHandle {
 public:
  ConsoleDevice(int fd, uint8_t access, Console& console)
      : OpenHandle(access, info_word::kConsole),
        fd_(fd),
        console_(console),
        on_standard_output_(fd >= 0 && console.shows_standard_output(fd)) {}

  DosResult<uint16_t> read(std::span<uint8_t> into) override {
    console_.write_out();
    // Standard input is borrowed for the read alone. `fd_` stays -1, so close() has nothing to
    // close and succeeds.
    return read_result(read_some(fd_.get() >= 0 ? fd_.get() : STDIN_FILENO, into), true);
  }
  DosResult<uint16_t> write(std::span<const uint8_t> from) override {
    if (fd_.get() < 0) {
      console_.standard_output().put(from);
      return static_cast<uint16_t>(from.size());
    }
    if (from.empty()) return uint16_t{0};
    // On standard output's terminal the bytes go onto the display at its
    // cursor, as DOS's console output goes through the BIOS.
    if (on_standard_output_ && console_.shows_console_output()) {
      for (const uint8_t byte : from) console_.teletype(byte);
      return static_cast<uint16_t>(from.size());
    }
    // Both outputs may end on the same terminal, where bytes still held back would otherwise
    // appear after these later ones.
    console_.standard_output().flush();
    // write_glyphs() tells no count taken, so an error is reported as a failure and cannot become
    // a short count as in write_result().
    if (const SysResult<void> shown = write_glyphs(fd_.get(), from); !shown) {
      return host_failure(shown.error(), HostCall::write, true);
    }
    return static_cast<uint16_t>(from.size());
  }
  DosResult<void> close() override { return close_result(fd_.close(), true); }

 private:
  Descriptor fd_;
  Console& console_;
  bool on_standard_output_;
};

class PortDevice final : public OpenHandle {
 public:
  PortDevice(std::string path, bool serial, uint8_t access)
      : OpenHandle(access, info_word::kCharacterDevice), path_(std::move(path)), serial_(serial) {}
  // The body runs before the members are destroyed, so the line is restored while the descriptor
  // is still open. After close() nothing is left to restore.
  ~PortDevice() override { give_line_back(); }

  DosResult<uint16_t> read(std::span<uint8_t> into) override {
    if (!reach()) return not_ready();
    return read_result(read_some(fd_.get(), into), true);
  }
  DosResult<uint16_t> write(std::span<const uint8_t> from) override {
    // Comes before the test for an empty write, so a missing device answers "not ready" even when
    // there is nothing to send.
    if (!reach()) return not_ready();
    if (from.empty()) return uint16_t{0};
    size_t taken = 0;
    return write_result(write_fully(fd_.get(), from, taken, kPortIdleLimitMs), taken, from.size(), true);
  }
  DosResult<void> set_serial_settings(const SerialSettings& settings) override {
    if (!serial_) return OpenHandle::set_serial_settings(settings);
    if (!reach()) return dos_failure(dos_error::kFileNotFound);
    // Saved at the first setting only: saving again at a second would keep the run's own settings
    // as the ones to give back. They stay saved when the configuration below fails, so close()
    // restores the line then too.
    if (!line_before_) line_before_ = line_settings(fd_.get());
    if (!configure_serial_line(fd_.get(), settings)) return dos_failure(dos_error::kAccessDenied);
    return {};
  }
  DosResult<void> close() override {
    give_line_back();
    return close_result(fd_.close(), true);
  }

 private:
  // DOS opens a port whether or not the hardware is there; a missing one
  // shows at the first transfer, and only a transfer touches the port.
  // Neither the open nor a transfer may wait for a carrier or a printer that
  // is switched off: the descriptor stays non-blocking.
  bool reach() {
    // A failed open leaves -1 behind, so the next call tries again and finds a device that has
    // appeared meanwhile. The open's own error is dropped, and each caller answers with a failure
    // of its own.
    if (fd_.get() < 0) {
      const SysResult<int> opened = open_file(path_.c_str(), open_flags(access()) | O_NONBLOCK);
      if (opened) fd_.take(opened.value());
    }
    return fd_.get() >= 0;
  }
  void give_line_back() {
    if (fd_.get() >= 0 && line_before_) (void)restore_line_settings(fd_.get(), *line_before_, kPortIdleLimitMs);
    // Forgotten once given back, so that the destructor after close() does not do it again.
    line_before_.reset();
  }

  std::string path_;
  bool serial_;
  Descriptor fd_{-1};
  /// The settings the line had before the run set it.
  std::optional<termios> line_before_;
};

}  // namespace

FileIdentity identity_of(const struct stat& st) {
  // Both numbers are needed, since an inode number is unique only within its file system.
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Group and other bits play no part: mode 0464 is read-only here, 0644 is not.
bool is_read_only(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

int open_flags(uint8_t access) {
  switch (access) {
    case access_code::kRead: return O_RDONLY;
    case access_code::kWrite: return O_WRONLY;
    // kBoth, and any code other than the two above.
    default: return O_RDWR;
  }
}

DosResult<void> OpenHandle::set_serial_settings(const SerialSettings&) {
  return dos_failure(dos_error::kInvalidFunction);
}

std::unique_ptr<OpenHandle> standard_handle(int fd, Console& console) {
  return std::make_unique<StandardHandle>(fd, console);
}

std::unique_ptr<OpenHandle> regular_file_handle(int fd, uint8_t access, std::chrono::milliseconds turn_wait,
                                                ReadAhead (*read_ahead)()) {
  return std::make_unique<RegularFile>(fd, access, turn_wait, read_ahead);
}

std::unique_ptr<OpenHandle> stream_handle(int fd) { return std::make_unique<StreamFile>(fd); }

std::unique_ptr<OpenHandle> host_node_handle(int fd, uint8_t access, bool character_device) {
  return std::make_unique<HostNode>(fd, access, character_device);
}

std::unique_ptr<OpenHandle> nul_handle(uint8_t access) { return std::make_unique<NulDevice>(access); }

std::unique_ptr<OpenHandle> console_handle(int fd, uint8_t access, Console& console) {
  return std::make_unique<ConsoleDevice>(fd, access, console);
}

std::unique_ptr<OpenHandle> port_handle(std::string path, bool serial, uint8_t access) {
  return std::make_unique<PortDevice>(std::move(path), serial, access);
}

HandleTable::HandleTable(Console& console) {
  // The first three handles have the same numbers as the host descriptors behind them. Entries 3
  // and 4 stay empty, so find() gives null for them.
  for (Handle h = 0; h < 3; ++h) files_[h] = standard_handle(h, console);
}

HandleTable::~HandleTable() {
  // An array destroys its elements from the last to the first, so closing from handle 0 upwards
  // takes this loop. The destructors do the work, and failures go unreported.
  for (auto& file : files_) file.reset();
}

std::optional<Handle> HandleTable::free_handle() const {
  // With 5 and 7 taken this gives 6, so a closed handle's number is soon used again.
  for (Handle h = kFirstFileHandle; h < files_.size(); ++h) {
    if (!files_[h]) return h;
  }
  return std::nullopt;
}

Handle HandleTable::install(std::unique_ptr<OpenHandle> file) {
  // The result is not tested, and reading it from a full table would be undefined: the caller must
  // know beforehand that a handle is free.
  const Handle handle = *free_handle();
  files_[handle] = std::move(file);
  return handle;
}

// The move leaves null in the entry, so the handle is free at once while the caller owns the file.
// The index is not checked and must be below kHandleLimit.
std::unique_ptr<OpenHandle> HandleTable::take(Handle handle) { return std::move(files_[handle]); }

off_t HandleTable::left_to_read() const {
  off_t most = 0;
  for (const std::unique_ptr<OpenHandle>& open : files_) {
    if (open && open->blocks() != nullptr && open->access() == access_code::kRead) {
      // The largest, not the sum: files with 1000 and 300 bytes left give 1000. With no such file
      // open the result is 0.
      most = std::max(most, open->blocks()->left_to_read());
    }
  }
  return most;
}

bool HandleTable::holds_regular_file(const FileIdentity& file) const {
  return std::any_of(files_.begin(), files_.end(), [&](const std::unique_ptr<OpenHandle>& open) {
    // An empty optional equals no identity, so devices and pipes never match. The standard handles
    // are asked too, so a file that standard output is redirected to counts as open.
    return open && open->regular_file() == file;
  });
}

}  // namespace verider::host
