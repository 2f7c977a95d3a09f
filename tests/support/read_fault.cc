// A library that the end-to-end tests preload into a run (LD_PRELOAD) to
// make the reads of one file fail from an offset on, as a disk's bad
// sector does (read_fault.h): READ_FAULT_FILE names the file and
// READ_FAULT_OFFSET the offset.

// The C library's fortified inline versions of the reads would clash with
// the definitions (the build's own -U_FORTIFY_SOURCE comes before its
// -D_FORTIFY_SOURCE).
#undef _FORTIFY_SOURCE

#include "read_fault.h"

namespace {

// Armed as the library is loaded, before the program reads anything.
__attribute__((constructor)) void arm_from_the_environment() {
  verider::testing::ReadFault& fault = verider::testing::read_fault;
  const char* file = std::getenv("READ_FAULT_FILE");
  const char* offset = std::getenv("READ_FAULT_OFFSET");
  struct stat st {};
  if (file == nullptr || offset == nullptr || ::stat(file, &st) != 0) return;
  fault.device = st.st_dev;
  fault.inode = st.st_ino;
  fault.offset = static_cast<off_t>(std::strtoll(offset, nullptr, 10));
  fault.armed.store(true);
}

}  // namespace
