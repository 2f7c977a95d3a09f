#include "platform/host/sys/system_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/host/sys/directory_lookups.h"

namespace verider::host {

SysResult<int> open_file(const char* path, int flags, mode_t mode) {
  const int fd = retrying([&] { return ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode); });
  if (fd < 0) return last_error();
  return fd;
}

SysResult<int> open_without_waiting(const char* path, int flags) {
  SysResult<int> opened = open_file(path, flags | O_NONBLOCK);
  if (opened) ::fcntl(opened.value(), F_SETFL, ::fcntl(opened.value(), F_GETFL) & ~O_NONBLOCK);
  return opened;
}

SysResult<size_t> read_some(int fd, std::span<uint8_t> into) {
  const ssize_t n = retrying([&] { return ::read(fd, into.data(), into.size()); });
  if (n < 0) return last_error();
  return static_cast<size_t>(n);
}

SysResult<void> write_fully(int fd, std::span<const uint8_t> bytes, size_t& written, int idle_limit_ms) {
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
      if (idle_ms >= idle_limit_ms) return SysError{ETIMEDOUT};
      // A printer port cannot be polled (it claims to be ready at once), so
      // the wait is a plain pause before the next try.
      constexpr int kPauseMs = 10;
      ::poll(nullptr, 0, kPauseMs);
      idle_ms += kPauseMs;
      continue;
    }
    return n < 0 ? last_error() : SysError{EIO};
  }
  return {};
}

SysResult<void> close_descriptor(int fd) {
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
  if (::fchmod(fd, (mode & 07777) | S_IWUSR) != 0) return last_error();
  return {};
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

bool take_turn(int fd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(1000);
  }
}

SysResult<HostNames> directory_names(const std::string& path) {
  struct Keeping : NameVisitor {
    HostNames names;
    void begin() override { names = HostNames(); }
    void visit(std::string_view name) override { names.add(name); }
  } keeping;
  if (const SysResult<void> read = read_directory_names(path, keeping); !read) return read.error();
  return std::move(keeping.names);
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

}  // namespace verider::host
