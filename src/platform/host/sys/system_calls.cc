/*
 * Wraps Linux calls on descriptors, paths, terminals and signals so that callers get a value, a
 * yes or no, or a SysError instead of looking at errno. Failing branches read errno at once
 * through last_error(), before another call can overwrite it. Interruption is handled in three
 * ways: most transfers and opens go through retrying(), the longer loops simply go round again,
 * and the waits for input hand EINTR to the caller. Nothing is kept between calls except the
 * signal mask saved inside a ChangeSignalsHeldBack object.
 */
#include "platform/host/sys/system_calls.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace verider::host {

SysResult<int> open_file(const char* path, int flags, mode_t mode) {
  // O_NOCTTY matters when the path is a terminal: without it, a session leader that has no
  // controlling terminal could acquire this one just by opening it.
  const int fd = retrying([&] { return ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode); });
  if (fd < 0) return last_error();
  return fd;
}

SysResult<int> open_file_at(int directory_fd, const char* name, int flags, mode_t mode) {
  const int fd = retrying([&] { return ::openat(directory_fd, name, flags | O_CLOEXEC | O_NOCTTY, mode); });
  if (fd < 0) return last_error();
  return fd;
}

SysResult<int> open_directory_without_links(const char* path) {
  // Zeroed because openat2 refuses a request whose mode is set while nothing is being created.
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = retrying([&] { return ::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how); });
  if (fd < 0) {
    // A filter that forbids the call (as some containers' do) says EPERM.
    if (errno == EPERM) return SysError{ENOSYS};
    return last_error();
  }
  return static_cast<int>(fd);
}

bool in_process_files(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == PROC_SUPER_MAGIC;
}

SysResult<std::string> link_text_of(int link_fd) {
  // A text of 300 bytes fills the first 256, so the buffer doubles to 512 and the second call
  // returns 300, which is the final size. A text of exactly 256 bytes also takes a second call,
  // since a full buffer cannot be told from a cut one.
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(link_fd, "", text.data(), text.size());
    if (n < 0) return last_error();
    // A text that fills the buffer may have been cut.
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

uid_t effective_user() { return ::geteuid(); }

SysResult<int> open_without_waiting(const char* path, int flags) {
  SysResult<int> opened = open_file(path, flags | O_NONBLOCK);
  // The flag is needed only during the open; left on, later reads and writes would return EAGAIN
  // instead of waiting.
  if (opened) clear_non_blocking(opened.value());
  return opened;
}

// The flags are read first so that others, such as O_APPEND, survive. They belong to the open
// file, so every duplicate of the descriptor changes with it.
void clear_non_blocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

SysResult<size_t> read_some(int fd, std::span<uint8_t> into) {
  const ssize_t n = retrying([&] { return ::read(fd, into.data(), into.size()); });
  if (n < 0) return last_error();
  return static_cast<size_t>(n);
}

SysResult<size_t> read_when_ready(int fd, std::span<uint8_t> into) {
  for (;;) {
    const ssize_t n = retrying([&] { return ::read(fd, into.data(), into.size()); });
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EAGAIN && errno != EWOULDBLOCK) return last_error();
    // POLLHUP once the writers have gone: the read then gives the end.
    pollfd wait{fd, POLLIN, 0};
    ::poll(&wait, 1, -1);
  }
}

SysResult<int> duplicate_descriptor(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return last_error();
  return copy;
}

bool readable_descriptor(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  // O_PATH has to be ruled out first: O_RDONLY is zero, so such a descriptor would otherwise pass
  // as open for reading.
  if (flags < 0 || (flags & O_PATH) != 0) return false;
  return (flags & O_ACCMODE) == O_RDONLY || (flags & O_ACCMODE) == O_RDWR;
}

void widen_pipe(int fd, size_t size) { (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size)); }

SysResult<void> write_fully(int fd, std::span<const uint8_t> bytes, size_t& written, int idle_limit_ms) {
  // Set before anything can fail, so the count is right on every return; an empty span succeeds
  // without a write.
  written = 0;
  int idle_ms = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      idle_ms = 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (idle_limit_ms < 0) {
        pollfd wait{fd, POLLOUT, 0};
        ::poll(&wait, 1, -1);
        continue;
      }
      // Idle time is the sum of the pauses, not a clock reading, and any accepted byte resets it.
      // With a limit of 25 the pauses bring it to 10, 20 and 30, and the next refused write gives
      // ETIMEDOUT. A limit of 0 gives up at the first refusal.
      if (idle_ms >= idle_limit_ms) return SysError{ETIMEDOUT};
      // A printer port cannot be polled (it claims to be ready at once), so
      // the wait is a plain pause before the next try.
      constexpr int kPauseMs = 10;
      ::poll(nullptr, 0, kPauseMs);
      idle_ms += kPauseMs;
      continue;
    }
    // A write that takes nothing yet reports no error becomes EIO, as trying again could loop
    // forever.
    return n < 0 ? last_error() : SysError{EIO};
  }
  return {};
}

SysResult<void> close_descriptor(int fd) {
  // Not passed to retrying(): the number may already belong to a file opened by another thread,
  // which a second close would shut.
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

SysResult<struct stat> status_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
  return st;
}

SysResult<struct stat> status_at(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  return st;
}

SysResult<struct stat> link_status_at(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return last_error();
  return st;
}

SysResult<void> cut_file(int fd, off_t length) {
  if (retrying([&] { return ::ftruncate(fd, length); }) != 0) return last_error();
  return {};
}

SysResult<void> make_owner_writable(int fd, mode_t mode) {
  // The mask strips the file type bits that st_mode carries: 0100444 becomes 0444, and 0644 with
  // the owner's write bit.
  if (::fchmod(fd, (mode & 07777) | S_IWUSR) != 0) return last_error();
  return {};
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

bool is_null_device(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

bool take_turn(int fd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // The lock is tried before the deadline is looked at, so a wait of zero still gets one
    // attempt.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(1000);
  }
}

SysResult<std::string> working_directory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::string_view(buffer.c_str()).size());
      return buffer;
    }
    if (errno != ERANGE) return last_error();
    buffer.resize(buffer.size() * 2);
  }
}

bool fill_standard_descriptors() {
  bool output_closed = false;
  // Ascending order is essential: when a number is reached, all lower ones are open, so open() can
  // only return that number.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      output_closed = output_closed || fd == 1;
      // open() takes the lowest free number, which is this one.
      if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) break;
    }
  }
  return output_closed;
}

void end_process_now(int status) { ::_exit(status); }

SysResult<bool> wait_for_input(int fd, int timeout_ms) {
  pollfd wait{fd, POLLIN, 0};
  const int ready = ::poll(&wait, 1, timeout_ms);
  if (ready < 0) return last_error();
  return ready > 0;
}

int64_t monotonic_milliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // For example, 12 s and 345678901 ns give 12345; the rest is cut off, not rounded.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The mask belongs to the calling thread, so the object must be made, waited on and destroyed in
// one thread. A signal that was already blocked before stays blocked during the waits too.
ChangeSignalsHeldBack::ChangeSignalsHeldBack() {
  sigset_t changes;
  sigemptyset(&changes);
  sigaddset(&changes, SIGWINCH);
  sigaddset(&changes, SIGCONT);
  ::pthread_sigmask(SIG_BLOCK, &changes, &before_);
}

ChangeSignalsHeldBack::~ChangeSignalsHeldBack() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

SysResult<bool> ChangeSignalsHeldBack::wait_for_input(int fd, const timespec* limit) const {
  pollfd wait{fd, POLLIN, 0};
  // ppoll changes the mask and starts waiting as one step; unblocking first and then polling would
  // let a handler run in between, and the wait would sleep through the change.
  const int ready = ::ppoll(&wait, 1, limit, &before_);
  if (ready < 0) return last_error();
  return ready > 0;
}

SysResult<termios> terminal_mode(int fd) {
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) return last_error();
  return mode;
}

void drop_terminal_input(int fd) { ::tcflush(fd, TCIFLUSH); }

SysResult<winsize> window_size(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return last_error();
  return size;
}

bool is_controlling_terminal(int fd) {
  // Linux answers only for the caller's own controlling terminal.
  const pid_t session = ::tcgetsid(fd);
  return session != -1 && session == ::getsid(0);
}

}  // namespace verider::host
