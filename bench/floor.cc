// The floor a line scanner is measured against: read the file in 256 KB
// blocks and find every CR with memchr, doing nothing else; with --read-only
// the file is only read. Prints the count of CRs.
//
// With --rule-bytes it finds instead, 64 bytes at a time, every byte that a
// line rule gives a meaning of its own (CR, LF, NUL, Ctrl-Z and the stop byte
// C0h), without looking for the marker: the least a reader that keeps the
// line rules must look at. Prints the count of steps holding a CR. Built
// with -march=native, it uses the widest vectors the machine has.
//
// With --directory it reads a directory's entries straight from the kernel,
// as verider does, and prints their count: what reading a directory costs.

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__AVX512BW__) || defined(__AVX2__)
#include <immintrin.h>
#endif

namespace {

// Steps of data[0, size) that hold a CR, and in `rules` whether any step
// held one of the other rule bytes or a CR right after a LF.
unsigned long long rule_steps(const unsigned char* data, size_t size, bool& rules) {
  unsigned long long steps = 0;
  uint64_t seen = 0;
  size_t at = 0;
#if defined(__AVX512BW__)
  const __m512i cr = _mm512_set1_epi8('\r');
  const __m512i lf = _mm512_set1_epi8('\n');
  const __m512i ctrl_z = _mm512_set1_epi8(0x1A);
  const __m512i stop = _mm512_set1_epi8(static_cast<char>(0xC0));
  for (; at + 64 <= size; at += 64) {
    const __m512i x = _mm512_loadu_si512(data + at);
    const uint64_t crs = _mm512_cmpeq_epi8_mask(x, cr);
    const uint64_t lfs = _mm512_cmpeq_epi8_mask(x, lf);
    seen |= _mm512_testn_epi8_mask(x, x) | _mm512_cmpeq_epi8_mask(x, ctrl_z) | _mm512_cmpeq_epi8_mask(x, stop) |
            (crs & (lfs << 1));
    steps += crs != 0;
  }
#elif defined(__AVX2__)
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i nul = _mm256_setzero_si256();
  const __m256i ctrl_z = _mm256_set1_epi8(0x1A);
  const __m256i stop = _mm256_set1_epi8(static_cast<char>(0xC0));
  const auto mask = [](__m256i x, __m256i y, __m256i b) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, b))) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(y, b)))) << 32;
  };
  for (; at + 64 <= size; at += 64) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 32));
    const uint64_t crs = mask(x, y, cr);
    const uint64_t lfs = mask(x, y, lf);
    seen |= mask(x, y, nul) | mask(x, y, ctrl_z) | mask(x, y, stop) | (crs & (lfs << 1));
    steps += crs != 0;
  }
#endif
  for (; at < size; at += 64) {
    bool cr = false;
    for (size_t i = at; i < size && i < at + 64; ++i) {
      const unsigned char b = data[i];
      cr |= b == '\r';
      seen |= b == 0 || b == 0x1A || b == 0xC0 || (b == '\r' && i > 0 && data[i - 1] == '\n');
    }
    steps += cr;
  }
  rules |= seen != 0;
  return steps;
}

// The entries of a directory, read in 32 KB at a time; -1 when it cannot.
long long directory_entries(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  alignas(8) static char buffer[32 * 1024];
  long long entries = 0;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      unsigned short length;
      std::memcpy(&length, buffer + at + 16, sizeof length);  // d_reclen, after d_ino and d_off
      ++entries;
      at += length;
    }
  }
  ::close(fd);
  return entries;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--directory") == 0) {
    const long long entries = directory_entries(argv[2]);
    if (entries < 0) {
      std::perror(argv[2]);
      return 1;
    }
    std::printf("%lld\n", entries);
    return 0;
  }
  const bool read_only = argc == 3 && std::strcmp(argv[1], "--read-only") == 0;
  const bool rule_bytes = argc == 3 && std::strcmp(argv[1], "--rule-bytes") == 0;
  if (argc != 2 && !read_only && !rule_bytes) {
    std::fprintf(stderr, "usage: floor [--read-only | --rule-bytes] FILE | --directory DIR\n");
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
  bool rules = false;
  for (;;) {
    const ssize_t got = ::read(fd, block, kBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::perror("read");
      return 1;
    }
    if (got == 0) break;
    if (read_only) continue;
    if (rule_bytes) {
      crs += rule_steps(reinterpret_cast<const unsigned char*>(block), static_cast<size_t>(got), rules);
      continue;
    }
    const char* at = block;
    const char* const end = block + got;
    while ((at = static_cast<const char*>(std::memchr(at, '\r', static_cast<size_t>(end - at)))) != nullptr) {
      ++crs;
      ++at;
    }
  }
  std::printf("%llu%s\n", crs, rules ? " (rule bytes)" : "");
  return 0;
}
