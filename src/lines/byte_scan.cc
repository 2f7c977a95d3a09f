/*
 * Searches a block for the first byte that belongs to a ByteSet and gives its offset, or the
 * block's size when there is none. The three-argument find_any uses the widest way the processor
 * supports, while the other overload takes the way from its caller. Blocks too short for one
 * vector fall through from AVX2 to SSE2 to the bytewise loop, so the ways agree on the result and
 * differ only in speed. No search reads outside data[0, size).
 */
#include "lines/byte_scan.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace verider {

namespace {

size_t find_bytewise(const uint8_t* data, size_t size, const ByteSet& set) {
  for (size_t i = 0; i < size; ++i) {
    if (set.contains(data[i])) return i;
  }
  return size;
}

#if defined(__x86_64__)

// The lanes of x that hold a byte of the set.
inline __m128i sse2_hits(__m128i x, __m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(x, b)),
                      _mm_or_si128(_mm_cmpeq_epi8(x, c), _mm_cmpeq_epi8(x, d)));
}

// Sixteen bytes at a time; what is left at the end is looked at by one more
// block that overlaps the bytes already searched.
size_t find_sse2(const uint8_t* data, size_t size, const ByteSet& set) {
  // The overlapping block at the end starts at size - 16, which would wrap around for a shorter
  // block.
  if (size < 16) return find_bytewise(data, size, set);
  const __m128i a = _mm_set1_epi8(static_cast<char>(set[0]));
  const __m128i b = _mm_set1_epi8(static_cast<char>(set[1]));
  const __m128i c = _mm_set1_epi8(static_cast<char>(set[2]));
  const __m128i d = _mm_set1_epi8(static_cast<char>(set[3]));
  const auto hits = [&](size_t at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    return static_cast<unsigned>(_mm_movemask_epi8(sse2_hits(x, a, b, c, d)));
  };
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    // Bit n of the mask stands for byte i + n, so the lowest set bit is the earliest hit. The
    // count of trailing zeros is undefined for 0, hence the test first.
    if (const unsigned bits = hits(i)) return i + static_cast<size_t>(__builtin_ctz(bits));
  }
  if (i == size) return size;
  const size_t last = size - 16;
  // The shift drops the lanes before i, already searched without a hit. With size 20, i is 16 and
  // last is 4: bits 0 to 11 are cleared, and bit 12 stands for offset 16.
  if (const unsigned bits = hits(last) & (~0u << (i - last))) return last + static_cast<size_t>(__builtin_ctz(bits));
  return size;
}

// The lanes of x that hold a byte of the set; inlined into its callers, so
// that no 32-byte vector crosses a call.
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_hits(__m256i x, __m256i a, __m256i b, __m256i c,
                                                                       __m256i d) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(x, b)),
                         _mm256_or_si256(_mm256_cmpeq_epi8(x, c), _mm256_cmpeq_epi8(x, d)));
}

__attribute__((target("avx2"))) size_t find_avx2(const uint8_t* data, size_t size, const ByteSet& set) {
  if (size < 32) return find_sse2(data, size, set);
  const __m256i a = _mm256_set1_epi8(static_cast<char>(set[0]));
  const __m256i b = _mm256_set1_epi8(static_cast<char>(set[1]));
  const __m256i c = _mm256_set1_epi8(static_cast<char>(set[2]));
  const __m256i d = _mm256_set1_epi8(static_cast<char>(set[3]));
  size_t i = 0;
  // Sixty-four bytes a step with one test; then 32-byte blocks, the last of
  // them overlapping bytes already searched, whose hits are masked.
  for (; i + 64 <= size; i += 64) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
    const __m256i mx = avx2_hits(x, a, b, c, d);
    const __m256i my = avx2_hits(y, a, b, c, d);
    const __m256i any = _mm256_or_si256(mx, my);
    if (!_mm256_testz_si256(any, any)) {
      // The first half fills the low 32 bits and the second the high ones, so a hit in lane 5 of y
      // alone is bit 37 and gives i + 37.
      const uint64_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(mx)) |
                            static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(my))) << 32;
      return i + static_cast<size_t>(__builtin_ctzll(bits));
    }
  }
  while (i < size) {
    // With size 100 the 64-byte loop leaves i at 64. One block is read at 64, then one at 68 with
    // its low 28 bits masked, leaving offsets 96 to 99; i then becomes 100 and the loop ends.
    const size_t at = i + 32 <= size ? i : size - 32;
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
    const __m256i m = avx2_hits(x, a, b, c, d);
    const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(m)) & (~0u << (i - at));
    if (bits != 0) return at + static_cast<size_t>(__builtin_ctz(bits));
    i = at + 32;
  }
  return size;
}

#endif

ScanWay best_way() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return ScanWay::avx2;
  return ScanWay::sse2;
#else
  return ScanWay::bytewise;
#endif
}

}  // namespace

std::vector<ScanWay> scan_ways() {
  std::vector<ScanWay> ways{ScanWay::bytewise};
#if defined(__x86_64__)
  ways.push_back(ScanWay::sse2);
  // SSE2 belongs to every x86-64 processor, but AVX2 must be asked for: running its instructions
  // without support faults.
  if (__builtin_cpu_supports("avx2")) ways.push_back(ScanWay::avx2);
#endif
  return ways;
}

size_t find_any(const uint8_t* data, size_t size, const ByteSet& set) {
  // The processor is asked once, at the first call; later calls reuse the answer.
  static const ScanWay way = best_way();
  return find_any(data, size, set, way);
}

size_t find_any(const uint8_t* data, size_t size, const ByteSet& set, ScanWay way) {
  switch (way) {
#if defined(__x86_64__)
    case ScanWay::avx2: return find_avx2(data, size, set);
    case ScanWay::sse2: return find_sse2(data, size, set);
#endif
    // A way not compiled for this platform also ends up here.
    default: return find_bytewise(data, size, set);
  }
}

}  // namespace verider
