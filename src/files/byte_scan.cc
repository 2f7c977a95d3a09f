/*
 * Finds the first byte of a buffer that belongs to a small set, and marks, one bit per byte in
 * blocks of 64, which bytes are in the set, are CR or are LF. Both jobs have a bytewise form and,
 * on x86-64, SSE2 and AVX2 forms that give the same answer. The overloads without a way choose the
 * best one once and hand over to those that take it. No vector form reads outside the buffer: a
 * short tail is covered by a block overlapping earlier bytes, by a narrower form or by a padded
 * copy.
 */
#include "files/byte_scan.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace verider {

namespace {

// Returning the size means that nothing was found, a convention the vector forms share.
size_t find_bytewise(const uint8_t* data, size_t size, const ByteSet& set) {
  for (size_t i = 0; i < size; ++i) {
    if (set.contains(data[i])) return i;
  }
  return size;
}

#if defined(__x86_64__)

// Sixteen bytes at a time; what is left at the end is looked at by one more
// block that overlaps the bytes already searched.
size_t find_sse2(const uint8_t* data, size_t size, const ByteSet& set) {
  // Below 16 bytes no whole vector can be loaded, and size - 16 further down would wrap.
  if (size < 16) return find_bytewise(data, size, set);
  const __m128i a = _mm_set1_epi8(static_cast<char>(set[0]));
  const __m128i b = _mm_set1_epi8(static_cast<char>(set[1]));
  const __m128i c = _mm_set1_epi8(static_cast<char>(set[2]));
  const __m128i d = _mm_set1_epi8(static_cast<char>(set[3]));
  // Bit k of the result stands for data[at + k], so the lowest set bit is the first hit.
  const auto hits = [&](size_t at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(x, b)),
                                   _mm_or_si128(_mm_cmpeq_epi8(x, c), _mm_cmpeq_epi8(x, d)));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
  };
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    // The count of trailing zeros is undefined for 0, so it is taken only after a hit.
    if (const unsigned bits = hits(i)) return i + static_cast<size_t>(__builtin_ctz(bits));
  }
  if (i == size) return size;
  const size_t last = size - 16;
  // With size 20, i is 16 and last is 4: the shift by 12 drops the bits of bytes 4 to 15, and bits
  // 12 to 15 stand for bytes 16 to 19.
  if (const unsigned bits = hits(last) & (~0u << (i - last))) return last + static_cast<size_t>(__builtin_ctz(bits));
  return size;
}

// Inlined into find_avx2, so that no 32-byte vector crosses a call.
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_hits(__m256i x, __m256i a, __m256i b, __m256i c,
                                                                       __m256i d) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(x, b)),
                         _mm256_or_si256(_mm256_cmpeq_epi8(x, c), _mm256_cmpeq_epi8(x, d)));
}

__attribute__((target("avx2"))) size_t find_avx2(const uint8_t* data, size_t size, const ByteSet& set) {
  // This also keeps size - 32 in the tail loop from wrapping.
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
    // Joining both halves lets one test dismiss 64 bytes; the bit masks are built only once a hit
    // is known.
    if (!_mm256_testz_si256(any, any)) {
      // Each mask comes back as a signed int, so it goes through uint32_t first: a hit in byte 31
      // would otherwise spread its sign over the upper half, which belongs to y.
      const uint64_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(mx)) |
                            static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(my))) << 32;
      return i + static_cast<size_t>(__builtin_ctzll(bits));
    }
  }
  while (i < size) {
    // With size 100 the loop above stops at 64. The first block here covers 64 to 95; the next
    // would pass the end, so it starts at 68 and the lowest 28 bits are masked off. As i is below
    // size, that shift stays under 32.
    const size_t at = i + 32 <= size ? i : size - 32;
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
    const __m256i m = avx2_hits(x, a, b, c, d);
    const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(m)) & (~0u << (i - at));
    if (bits != 0) return at + static_cast<size_t>(__builtin_ctz(bits));
    i = at + 32;
  }
  return size;
}

// Reads exactly 64 bytes whatever the buffer holds, so a shorter tail has to come through
// block_bytes first.
BlockMarks mark_sse2_block(const uint8_t* data, const ByteSet& set) {
  const __m128i a = _mm_set1_epi8(static_cast<char>(set[0]));
  const __m128i b = _mm_set1_epi8(static_cast<char>(set[1]));
  const __m128i c = _mm_set1_epi8(static_cast<char>(set[2]));
  const __m128i d = _mm_set1_epi8(static_cast<char>(set[3]));
  const __m128i cr = _mm_set1_epi8(0x0D);
  const __m128i lf = _mm_set1_epi8(0x0A);
  BlockMarks marks{0, 0, 0};
  for (size_t at = 0; at < 64; at += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(x, b)),
                                   _mm_or_si128(_mm_cmpeq_epi8(x, c), _mm_cmpeq_epi8(x, d)));
    // Widened to 64 bits before the shift, so that the block at 48 can reach bits 48 to 63.
    const auto bits = [at](__m128i v) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(v))) << at;
    };
    marks.in_set |= bits(m);
    marks.cr |= bits(_mm_cmpeq_epi8(x, cr));
    marks.lf |= bits(_mm_cmpeq_epi8(x, lf));
  }
  return marks;
}

__attribute__((target("avx2"), always_inline)) inline uint64_t avx2_bits(__m256i low, __m256i high) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

// The 64 bytes to mark for the block at `at`, and how far their marks must
// move down: a short last block is read from the 64 bytes that end with it,
// or from a copy padded with NULs when there are not that many.
const uint8_t* block_bytes(const uint8_t* data, size_t size, size_t at, uint8_t (&copy)[64], size_t& shift) {
  shift = 0;
  const size_t count = size - at;
  if (count >= 64) return data + at;
  if (size >= 64) {
    // With size 100 the block at 64 has 36 bytes left: the 64 bytes from 36 on are read instead,
    // and the marks have to move down by 28.
    shift = 64 - count;
    return data + size - 64;
  }
  std::memset(copy, 0, sizeof copy);
  std::memcpy(copy, data + at, count);
  return copy;
}

// Moves the marks back to where the block starts and clears those past its count bytes. The
// clearing matters for the padded copy, whose NULs would count as hits if the set held NUL. A full
// block is treated apart because shifting a 64-bit one by 64 is undefined.
BlockMarks kept(const BlockMarks& m, size_t shift, size_t count) {
  const uint64_t keep = count < 64 ? (uint64_t{1} << count) - 1 : ~uint64_t{0};
  return BlockMarks{(m.in_set >> shift) & keep, (m.cr >> shift) & keep, (m.lf >> shift) & keep};
}

// The caller provides one entry in marks for every started block of 64, two for 100 bytes; a size
// of 0 writes none.
__attribute__((target("avx2"))) void mark_avx2(const uint8_t* data, size_t size, const ByteSet& set,
                                               BlockMarks* marks) {
  const __m256i a = _mm256_set1_epi8(static_cast<char>(set[0]));
  const __m256i b = _mm256_set1_epi8(static_cast<char>(set[1]));
  const __m256i c = _mm256_set1_epi8(static_cast<char>(set[2]));
  const __m256i d = _mm256_set1_epi8(static_cast<char>(set[3]));
  const __m256i cr = _mm256_set1_epi8(0x0D);
  const __m256i lf = _mm256_set1_epi8(0x0A);
  alignas(32) uint8_t copy[64];
  for (size_t at = 0; at < size; at += 64) {
    size_t shift = 0;
    const uint8_t* block = block_bytes(data, size, at, copy, shift);
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
    const BlockMarks m{avx2_bits(avx2_hits(x, a, b, c, d), avx2_hits(y, a, b, c, d)),
                       avx2_bits(_mm256_cmpeq_epi8(x, cr), _mm256_cmpeq_epi8(y, cr)),
                       avx2_bits(_mm256_cmpeq_epi8(x, lf), _mm256_cmpeq_epi8(y, lf))};
    marks[at / 64] = kept(m, shift, size - at);
  }
}

void mark_sse2(const uint8_t* data, size_t size, const ByteSet& set, BlockMarks* marks) {
  uint8_t copy[64];
  for (size_t at = 0; at < size; at += 64) {
    size_t shift = 0;
    const uint8_t* block = block_bytes(data, size, at, copy, shift);
    marks[at / 64] = kept(mark_sse2_block(block, set), shift, size - at);
  }
}

#endif

void mark_bytewise(const uint8_t* data, size_t size, const ByteSet& set, BlockMarks* marks) {
  for (size_t i = 0; i < size; ++i) {
    BlockMarks& m = marks[i / 64];
    // Each entry is cleared as its first byte is reached, so the caller need not prepare the
    // array.
    if (i % 64 == 0) m = BlockMarks{0, 0, 0};
    const uint64_t bit = uint64_t{1} << (i % 64);
    if (set.contains(data[i])) m.in_set |= bit;
    if (data[i] == 0x0D) m.cr |= bit;
    if (data[i] == 0x0A) m.lf |= bit;
  }
}

ScanWay best_way() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return ScanWay::avx2;
  // SSE2 belongs to every x86-64 processor and needs no test.
  return ScanWay::sse2;
#else
  return ScanWay::bytewise;
#endif
}

}  // namespace

// Lists the ways this machine can run, so that each can be called by name and compared with the
// others.
std::vector<ScanWay> scan_ways() {
  std::vector<ScanWay> ways{ScanWay::bytewise};
#if defined(__x86_64__)
  ways.push_back(ScanWay::sse2);
  if (__builtin_cpu_supports("avx2")) ways.push_back(ScanWay::avx2);
#endif
  return ways;
}

size_t find_any(const uint8_t* data, size_t size, const ByteSet& set) {
  // The processor is asked on the first call only; later calls reuse the answer.
  static const ScanWay way = best_way();
  return find_any(data, size, set, way);
}

// The way must be one that scan_ways lists, since AVX2 instructions fault on a processor without
// them. Where the vector forms are not built, their names fall through to the bytewise search.
size_t find_any(const uint8_t* data, size_t size, const ByteSet& set, ScanWay way) {
  switch (way) {
#if defined(__x86_64__)
    case ScanWay::avx2: return find_avx2(data, size, set);
    case ScanWay::sse2: return find_sse2(data, size, set);
#endif
    default: return find_bytewise(data, size, set);
  }
}

void mark_blocks(const uint8_t* data, size_t size, const ByteSet& set, BlockMarks* marks) {
  static const ScanWay way = best_way();
  mark_blocks(data, size, set, marks, way);
}

void mark_blocks(const uint8_t* data, size_t size, const ByteSet& set, BlockMarks* marks, ScanWay way) {
  switch (way) {
#if defined(__x86_64__)
    case ScanWay::avx2: return mark_avx2(data, size, set, marks);
    case ScanWay::sse2: return mark_sse2(data, size, set, marks);
#endif
    default: return mark_bytewise(data, size, set, marks);
  }
}

}  // namespace verider
