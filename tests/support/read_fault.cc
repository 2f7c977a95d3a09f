// A library that the end-to-end tests preload into a run (LD_PRELOAD) to
// make the reads of one file fail from an offset on, as a disk's bad
// sector does: READ_FAULT_FILE names the file and READ_FAULT_OFFSET the
// offset. A read of the file gives its bytes only up to the offset, and a
// read from there on fails with EIO; every other read goes through.

// The C library's fortified inline versions of the reads would clash with
// the definitions here (the build's own -U_FORTIFY_SOURCE comes before its
// -D_FORTIFY_SOURCE).
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

struct Fault {
  bool armed = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t offset = 0;
};

const Fault& fault() {
  static const Fault chosen = [] {
    Fault out;
    const char* file = std::getenv("READ_FAULT_FILE");
    const char* offset = std::getenv("READ_FAULT_OFFSET");
    struct stat st {};
    if (file == nullptr || offset == nullptr || ::stat(file, &st) != 0) return out;
    out = {true, st.st_dev, st.st_ino, static_cast<off_t>(std::strtoll(offset, nullptr, 10))};
    return out;
  }();
  return chosen;
}

// How many of `count` bytes at `offset` of `fd` may be read: all, fewer, or
// -1 for a read that fails.
ssize_t allowed(int fd, off_t offset, size_t count) {
  const Fault& f = fault();
  struct stat st {};
  if (!f.armed || ::fstat(fd, &st) != 0 || st.st_dev != f.device || st.st_ino != f.inode) {
    return static_cast<ssize_t>(count);
  }
  if (offset >= f.offset) return -1;
  return static_cast<ssize_t>(std::min<off_t>(static_cast<off_t>(count), f.offset - offset));
}

template <class Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t read(int fd, void* into, size_t count) {
  static const auto real = next_definition<ssize_t (*)(int, void*, size_t)>("read");
  const ssize_t may = fault().armed ? allowed(fd, ::lseek(fd, 0, SEEK_CUR), count) : static_cast<ssize_t>(count);
  if (may < 0) {
    errno = EIO;
    return -1;
  }
  return real(fd, into, static_cast<size_t>(may));
}

extern "C" ssize_t __read_chk(int fd, void* into, size_t count, size_t room) {
  if (count > room) std::abort();
  return read(fd, into, count);
}

extern "C" ssize_t pread(int fd, void* into, size_t count, off_t offset) {
  static const auto real = next_definition<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  const ssize_t may = allowed(fd, offset, count);
  if (may < 0) {
    errno = EIO;
    return -1;
  }
  return real(fd, into, static_cast<size_t>(may), offset);
}

extern "C" ssize_t pread64(int fd, void* into, size_t count, off_t offset) { return pread(fd, into, count, offset); }
