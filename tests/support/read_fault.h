#pragma once
// Reads of one chosen file that fail from a chosen offset on, or are slow,
// for the tests. The read(2), pread(2) and __read_chk definitions here take
// the place of the C library's in the binary or the preloaded library that
// includes this header, in one of its files; that file must #undef
// _FORTIFY_SOURCE before any header, as the C library's fortified inline
// versions of the reads would clash with them.
//
// Once armed, a read of the chosen file gives its bytes only up to the
// offset, and a read from there on fails with EIO, as a disk's bad sector
// does; a read(2) or a pread(2) of it may first wait a while, as a slow
// disk does. Its pread(2)s are counted, and a read of it that asks for bytes
// and is given none (the end of the file) is noted. Every other read goes
// straight through.

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace verider::testing {

/// The fault, as the reads find it: its other fields are set while it is
/// not armed.
struct ReadFault {
  std::atomic<bool> armed{false};
  dev_t device = 0;
  ino_t inode = 0;
  off_t offset = std::numeric_limits<off_t>::max();
  unsigned read_pause_us = 0;
  unsigned pread_pause_us = 0;
  /// A read of the chosen file has found its end.
  std::atomic<bool> end_found{false};
  /// The pread(2)s of the chosen file so far.
  std::atomic<unsigned> preads{0};
};

inline ReadFault read_fault;

namespace read_fault_detail {

template <class Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

inline bool chosen(int fd) {
  struct stat st {};
  return read_fault.armed.load() && ::fstat(fd, &st) == 0 && st.st_dev == read_fault.device &&
         st.st_ino == read_fault.inode;
}

// How many of `count` bytes at `offset` of `fd` may be read: all, fewer, or
// -1 for a read that fails; a read of the chosen file waits `pause_us` first.
inline ssize_t allowed(int fd, off_t offset, size_t count, unsigned pause_us) {
  if (!chosen(fd)) return static_cast<ssize_t>(count);
  if (pause_us != 0) ::usleep(pause_us);
  if (offset >= read_fault.offset) return -1;
  return static_cast<ssize_t>(std::min<off_t>(static_cast<off_t>(count), read_fault.offset - offset));
}

// A read that asked for bytes of the chosen file and was given none.
inline ssize_t noted(int fd, size_t count, ssize_t got) {
  if (got == 0 && count > 0 && chosen(fd)) read_fault.end_found.store(true);
  return got;
}

}  // namespace read_fault_detail
}  // namespace verider::testing

extern "C" ssize_t read(int fd, void* into, size_t count) {
  using namespace verider::testing::read_fault_detail;
  static const auto real = next_definition<ssize_t (*)(int, void*, size_t)>("read");
  if (!verider::testing::read_fault.armed.load()) return real(fd, into, count);
  const ssize_t may = allowed(fd, ::lseek(fd, 0, SEEK_CUR), count, verider::testing::read_fault.read_pause_us);
  if (may < 0) {
    errno = EIO;
    return -1;
  }
  return noted(fd, count, real(fd, into, static_cast<size_t>(may)));
}

extern "C" ssize_t __read_chk(int fd, void* into, size_t count, size_t room) {
  if (count > room) std::abort();
  return read(fd, into, count);
}

extern "C" ssize_t pread(int fd, void* into, size_t count, off_t offset) {
  using namespace verider::testing::read_fault_detail;
  static const auto real = next_definition<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  if (!chosen(fd)) return real(fd, into, count, offset);
  verider::testing::read_fault.preads.fetch_add(1);
  const ssize_t may = allowed(fd, offset, count, verider::testing::read_fault.pread_pause_us);
  if (may < 0) {
    errno = EIO;
    return -1;
  }
  return noted(fd, count, real(fd, into, static_cast<size_t>(may), offset));
}

extern "C" ssize_t pread64(int fd, void* into, size_t count, off_t offset) { return pread(fd, into, count, offset); }
