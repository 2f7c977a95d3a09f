// A library for LD_PRELOAD that holds up one open of the program it is
// loaded into, so that a test can change the directory tree while the open
// is under way. The first open (open, openat and their variants) of a path
// whose last component is $OPEN_DELAY_NAME makes the file $OPEN_DELAY_MARK,
// waits until the test has removed it again (20 s at most), and then opens
// as asked. Every other open goes straight to the C library.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool held_up = false;

void hold_up(const char* path) {
  if (held_up || path == nullptr) return;
  const char* name = std::getenv("OPEN_DELAY_NAME");
  const char* mark = std::getenv("OPEN_DELAY_MARK");
  if (name == nullptr || mark == nullptr) return;
  const char* slash = std::strrchr(path, '/');
  if (std::strcmp(slash == nullptr ? path : slash + 1, name) != 0) return;
  held_up = true;
  // Straight to the kernel, so that the mark's own open is not held up.
  const long made = ::syscall(SYS_openat, AT_FDCWD, mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (made < 0) return;
  ::syscall(SYS_close, made);
  const timespec pause{0, 1000000};
  for (int ms = 0; ms < 20000 && ::syscall(SYS_faccessat, AT_FDCWD, mark, F_OK) == 0; ++ms) ::nanosleep(&pause, nullptr);
}

template <class Function>
Function next(const char* symbol) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, symbol));
}

// The mode argument, which is there only when a file may be made. O_TMPFILE
// holds the bit of O_DIRECTORY, so only all of its bits mean a file is made.
mode_t mode_of(int flags, va_list arguments) {
  const bool makes = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return makes ? static_cast<mode_t>(va_arg(arguments, unsigned int)) : 0;
}

using Open = int (*)(const char*, int, ...);
using OpenAt = int (*)(int, const char*, int, ...);
using Open2 = int (*)(const char*, int);
using OpenAt2 = int (*)(int, const char*, int);

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  hold_up(path);
  return next<Open>("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  hold_up(path);
  return next<Open>("open64")(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  hold_up(path);
  return next<OpenAt>("openat")(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  hold_up(path);
  return next<OpenAt>("openat64")(directory, path, flags, mode);
}

// The checked forms that fortified callers use.
int __open_2(const char* path, int flags) {
  hold_up(path);
  return next<Open2>("__open_2")(path, flags);
}

int __open64_2(const char* path, int flags) {
  hold_up(path);
  return next<Open2>("__open64_2")(path, flags);
}

int __openat_2(int directory, const char* path, int flags) {
  hold_up(path);
  return next<OpenAt2>("__openat_2")(directory, path, flags);
}

int __openat64_2(int directory, const char* path, int flags) {
  hold_up(path);
  return next<OpenAt2>("__openat64_2")(directory, path, flags);
}

}  // extern "C"
