// The floor a line scanner is measured against: read the file in 256 KB
// blocks and find every CR with memchr, doing nothing else; with --read-only
// the file is only read. Prints the count of CRs.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

int main(int argc, char** argv) {
  const bool read_only = argc == 3 && std::strcmp(argv[1], "--read-only") == 0;
  if (argc != 2 && !read_only) {
    std::fprintf(stderr, "usage: floor [--read-only] FILE\n");
    return 2;
  }
  const int fd = ::open(argv[argc - 1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[argc - 1]);
    return 1;
  }
  constexpr size_t kBlock = 256 * 1024;
  // Page-aligned, as a careful reader's buffer is: the kernel copies into it
  // fastest.
  auto* block = static_cast<char*>(::operator new(kBlock, std::align_val_t{4096}));
  unsigned long long crs = 0;
  for (;;) {
    const ssize_t got = ::read(fd, block, kBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::perror("read");
      return 1;
    }
    if (got == 0) break;
    if (read_only) continue;
    const char* at = block;
    const char* const end = block + got;
    while ((at = static_cast<const char*>(std::memchr(at, '\r', static_cast<size_t>(end - at)))) != nullptr) {
      ++crs;
      ++at;
    }
  }
  std::printf("%llu\n", crs);
  return 0;
}
