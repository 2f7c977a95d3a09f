// The ways of x86-64 processors without AVX-512: SSE2, which every one has,
// and AVX2. Both give the masks of 64 bytes to the passes of pass_steps.h.

#include "lines/scan_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "lines/pass_steps.h"

namespace verider::kernels {

namespace {

using pass::Masks;

// --- finding bytes ---

// The lanes of x that hold a byte of the set.
inline __m128i sse2_hits(__m128i x, __m128i a, __m128i b, __m128i c, __m128i d) {
  // All four compares are made whatever the bytes are, so a block costs the same with or without a
  // hit and needs no branch of its own.
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(x, b)),
                      _mm_or_si128(_mm_cmpeq_epi8(x, c), _mm_cmpeq_epi8(x, d)));
}

// Sixteen bytes at a time; what is left at the end is looked at by one more
// block that overlaps the bytes already searched.
size_t find_sse2(const uint8_t* data, size_t size, const ByteSet& set) {
  // Below 16 bytes no whole block fits, and the start of the overlapping last block, size - 16,
  // would wrap around to a huge offset.
  if (size < 16) return pass::find_bytewise(data, size, set);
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
    // Bit k of the mask stands for byte i + k, so the lowest set bit is the first hit. The test
    // for zero must come first, because __builtin_ctz has no defined result for 0.
    if (const unsigned bits = hits(i)) return i + static_cast<size_t>(__builtin_ctz(bits));
  }
  if (i == size) return size;
  const size_t last = size - 16;
  // With 20 bytes the loop ends at i = 16 and the last block starts at 4. The shift by 12 leaves
  // bits 12 to 15, which are bytes 16 to 19; the lower bits belong to bytes the loop has already
  // found free of hits.
  if (const unsigned bits = hits(last) & (~0u << (i - last))) return last + static_cast<size_t>(__builtin_ctz(bits));
  return size;
}

// --- the masks of 64 bytes ---

struct Sse2Probe {
  // Each field is one byte repeated over all 16 lanes, made once per pass so that the steps only
  // compare. The fields are filled by position in sse2_probe(), so a change of order here must be
  // made there too.
  __m128i cr, lf, zero, ctrl_z, stop, first, second, middle, last;
};

inline Sse2Probe sse2_probe(const LineProbe& p) {
  // The casts to char only change the type that _mm_set1_epi8 takes: the compares are for equality
  // of bits, so bytes of 0x80 and above match as they should.
  return {_mm_set1_epi8(kCr),
          _mm_set1_epi8(kLf),
          _mm_setzero_si128(),
          _mm_set1_epi8(kCtrlZ),
          _mm_set1_epi8(static_cast<char>(p.stop)),
          _mm_set1_epi8(static_cast<char>(p.first)),
          _mm_set1_epi8(static_cast<char>(p.second)),
          _mm_set1_epi8(static_cast<char>(p.middle)),
          _mm_set1_epi8(static_cast<char>(p.last))};
}

// Widened to 64 bits before the callers shift it: the quarter at q = 3 moves up by 48, which a
// 32-bit value could not take.
inline uint64_t sse2_bits(__m128i m) { return static_cast<uint32_t>(_mm_movemask_epi8(m)); }

// The masks of the 64 bytes at p, with `firsts` only where the whole
// needle's probes match; p must be readable for 64 + last_at bytes.
inline Masks masks_sse2(const uint8_t* p, const LineProbe& probe, const Sse2Probe& v) {
  // The loop only ORs into these masks, so every one of them has to start at zero.
  Masks m;
  for (unsigned q = 0; q < 4; ++q) {
    const uint8_t* at = p + 16 * q;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // Lane k of y, z and w is the byte 1, middle_at and last_at after place k, so ANDing the four
    // compares leaves lane k set only where all four probes match for a needle beginning there.
    // The bound of 64 + last_at readable bytes covers these loads as long as last_at is at least 1
    // and middle_at is no greater than last_at.
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + probe.middle_at));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + probe.last_at));
    const __m128i found = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(x, v.first), _mm_cmpeq_epi8(y, v.second)),
                                        _mm_and_si128(_mm_cmpeq_epi8(z, v.middle), _mm_cmpeq_epi8(w, v.last)));
    // Puts each quarter at its own place in the 64-bit masks: lane 5 of the quarter at q = 2
    // becomes bit 37, which is byte 37 of the step.
    const unsigned shift = 16 * q;
    m.crs |= sse2_bits(_mm_cmpeq_epi8(x, v.cr)) << shift;
    m.lfs |= sse2_bits(_mm_cmpeq_epi8(x, v.lf)) << shift;
    m.nuls |= sse2_bits(_mm_cmpeq_epi8(x, v.zero)) << shift;
    // Marks a place when a NUL is there or at the needle's last byte counted from there; a NUL
    // strictly between the two is not seen by this mask at that place.
    m.nuls_near |= sse2_bits(_mm_or_si128(_mm_cmpeq_epi8(x, v.zero), _mm_cmpeq_epi8(w, v.zero))) << shift;
    m.rare |= sse2_bits(_mm_or_si128(_mm_cmpeq_epi8(x, v.ctrl_z), _mm_cmpeq_epi8(x, v.stop))) << shift;
    m.firsts |= sse2_bits(found) << shift;
    // Only the first byte is compared, so heads holds every bit of firsts and usually more. It
    // still tells where a needle could begin when NULs among its bytes shift the later probes.
    m.heads |= sse2_bits(_mm_cmpeq_epi8(x, v.first)) << shift;
  }
  return m;
}

// Where the needle's probes match at the 64 places at p, p readable for
// 64 + last_at bytes.
inline uint64_t probes_sse2(const uint8_t* p, const LineProbe& probe, const Sse2Probe& v) {
  // The same four compares as the firsts mask of masks_sse2(), without the cost of the other
  // masks; the two must stay alike, or a place would match in one and not in the other.
  uint64_t found = 0;
  for (unsigned q = 0; q < 4; ++q) {
    const uint8_t* at = p + 16 * q;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + probe.middle_at));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + probe.last_at));
    found |= sse2_bits(_mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(x, v.first), _mm_cmpeq_epi8(y, v.second)),
                                     _mm_and_si128(_mm_cmpeq_epi8(z, v.middle), _mm_cmpeq_epi8(w, v.last))))
             << (16 * q);
  }
  return found;
}

// A quick step: one test for all that may mark it, where a NUL among the
// bytes or those at the needle's last byte is found as a zero of their
// minimum.
inline pass::QuickMasks quick_sse2(const uint8_t* p, const LineProbe& probe, const Sse2Probe& v) {
  // Gathers the marks of all four quarters in one vector, so that a single movemask at the end
  // decides the step. Which lane was marked is lost, and the result says only that some place was.
  __m128i marked = _mm_setzero_si128();
  uint64_t crs = 0, lfs = 0;
  for (unsigned q = 0; q < 4; ++q) {
    const uint8_t* at = p + 16 * q;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + probe.middle_at));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + probe.last_at));
    // The unsigned minimum of two bytes is 0 exactly when one of them is 0: 0x41 and 0x00 give
    // 0x00, while 0x41 and 0xFF give 0x41. One compare thus looks for NULs in both x and w.
    const __m128i rules = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, w), v.zero),
                                       _mm_or_si128(_mm_cmpeq_epi8(x, v.ctrl_z), _mm_cmpeq_epi8(x, v.stop)));
    // The second byte is left out, which saves a load. The test is therefore looser than that of
    // masks_sse2(): it may mark a step where no place passes all four probes, but it cannot miss
    // one where a place does.
    const __m128i probed = _mm_and_si128(_mm_cmpeq_epi8(x, v.first),
                                         _mm_and_si128(_mm_cmpeq_epi8(z, v.middle), _mm_cmpeq_epi8(w, v.last)));
    marked = _mm_or_si128(marked, _mm_or_si128(rules, probed));
    // Unlike the marks, the line ends are kept place by place, because the length of a line
    // depends on where its CR and LF stand.
    crs |= sse2_bits(_mm_cmpeq_epi8(x, v.cr)) << (16 * q);
    lfs |= sse2_bits(_mm_cmpeq_epi8(x, v.lf)) << (16 * q);
  }
  return {_mm_movemask_epi8(marked) != 0, crs, lfs};
}

// The bytes at p that are not NUL.
inline uint64_t kept_sse2(const uint8_t* p, const Sse2Probe& v) {
  uint64_t nuls = 0;
  for (unsigned q = 0; q < 4; ++q) {
    nuls |= sse2_bits(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q)), v.zero))
            << (16 * q);
  }
  // The four quarters fill all 64 bits, so the complement has no stray bits: a step without NULs
  // gives all ones.
  return ~nuls;
}

// A quick step among NULs.
inline pass::NulQuickMasks nul_quick_sse2(const uint8_t* p, const LineProbe& probe, const Sse2Probe& v) {
  // NULs and rare bytes are reported apart here, whereas quick_sse2() folds them into one mark, so
  // the caller can go on past a NUL and still stop for Ctrl-Z or the stop byte.
  __m128i nuls = _mm_setzero_si128(), rare = _mm_setzero_si128();
  uint64_t heads = 0, crs = 0, lfs = 0;
  for (unsigned q = 0; q < 4; ++q) {
    const uint8_t* at = p + 16 * q;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + probe.last_at));
    nuls = _mm_or_si128(nuls, _mm_cmpeq_epi8(_mm_min_epu8(x, w), v.zero));
    rare = _mm_or_si128(rare, _mm_or_si128(_mm_cmpeq_epi8(x, v.ctrl_z), _mm_cmpeq_epi8(x, v.stop)));
    // Only the first byte is tested. With NULs between the needle's bytes the others no longer
    // stand at their fixed offsets, and a test at those offsets could miss a needle.
    heads |= sse2_bits(_mm_cmpeq_epi8(x, v.first)) << (16 * q);
    crs |= sse2_bits(_mm_cmpeq_epi8(x, v.cr)) << (16 * q);
    lfs |= sse2_bits(_mm_cmpeq_epi8(x, v.lf)) << (16 * q);
  }
  return {_mm_movemask_epi8(nuls) != 0, _mm_movemask_epi8(rare) != 0, heads, crs, lfs};
}

// As Sse2Probe with 32 lanes, and two fields more for avx2_may_go_on(). These are filled by
// position as well.
struct Avx2Probe {
  __m256i cr, lf, zero, ctrl_z, stop, first, second, middle, last;
  // The needle's third byte; all ones for a needle of two bytes.
  __m256i third, any_third;
};

__attribute__((target("avx2"), always_inline)) inline Avx2Probe avx2_probe(const LineProbe& p) {
  // The needle's third byte is read only when there is one. For a needle of two bytes any_third is
  // all ones, which makes the test of the third byte pass everywhere.
  return {_mm256_set1_epi8(kCr),
          _mm256_set1_epi8(kLf),
          _mm256_setzero_si256(),
          _mm256_set1_epi8(kCtrlZ),
          _mm256_set1_epi8(static_cast<char>(p.stop)),
          _mm256_set1_epi8(static_cast<char>(p.first)),
          _mm256_set1_epi8(static_cast<char>(p.second)),
          _mm256_set1_epi8(static_cast<char>(p.middle)),
          _mm256_set1_epi8(static_cast<char>(p.last)),
          _mm256_set1_epi8(p.needle.size() > 2 ? p.needle[2] : '\0'),
          _mm256_set1_epi8(p.needle.size() > 2 ? '\0' : '\xFF')};
}

// The movemask gives an int, which is negative when lane 31 is set. Without the cast to uint32_t
// it would be widened with its sign: 0x80000000 from lo would become 0xFFFFFFFF80000000 and set
// all the bits of hi.
__attribute__((target("avx2"), always_inline)) inline uint64_t avx2_bits(__m256i lo, __m256i hi) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32;
}

// An unaligned load, since the offsets 1, middle_at and last_at can put the address anywhere.
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The same masks as masks_sse2(), from two halves of 32 bytes, with the same need for 64 + last_at
// readable bytes at p. The halves stay vectors until the end, where avx2_bits() joins each pair.
__attribute__((target("avx2"), always_inline)) inline Masks masks_avx2(const uint8_t* p, const LineProbe& probe,
                                                                       const Avx2Probe& v) {
  __m256i crs[2], lfs[2], nuls[2], near[2], rare[2], found[2], heads[2];
  for (unsigned h = 0; h < 2; ++h) {
    const uint8_t* at = p + 32 * h;
    const __m256i x = avx2_load(at);
    const __m256i y = avx2_load(at + 1);
    const __m256i z = avx2_load(at + probe.middle_at);
    const __m256i w = avx2_load(at + probe.last_at);
    found[h] = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(x, v.first), _mm256_cmpeq_epi8(y, v.second)),
                                _mm256_and_si256(_mm256_cmpeq_epi8(z, v.middle), _mm256_cmpeq_epi8(w, v.last)));
    crs[h] = _mm256_cmpeq_epi8(x, v.cr);
    lfs[h] = _mm256_cmpeq_epi8(x, v.lf);
    nuls[h] = _mm256_cmpeq_epi8(x, v.zero);
    near[h] = _mm256_or_si256(nuls[h], _mm256_cmpeq_epi8(w, v.zero));
    rare[h] = _mm256_or_si256(_mm256_cmpeq_epi8(x, v.ctrl_z), _mm256_cmpeq_epi8(x, v.stop));
    heads[h] = _mm256_cmpeq_epi8(x, v.first);
  }
  // This list goes by position, where masks_sse2() names each field: found becomes firsts and near
  // becomes nuls_near, in the order in which Masks declares them. As the values are all uint64_t,
  // two swapped entries would still compile.
  return {avx2_bits(crs[0], crs[1]),   avx2_bits(lfs[0], lfs[1]),     avx2_bits(nuls[0], nuls[1]),
          avx2_bits(rare[0], rare[1]), avx2_bits(found[0], found[1]), avx2_bits(near[0], near[1]),
          avx2_bits(heads[0], heads[1])};
}

// The AVX2 form of probes_sse2(): bit k is set where the first, second, middle and last probes all
// match for a needle beginning at p + k.
__attribute__((target("avx2"), always_inline)) inline uint64_t probes_avx2(const uint8_t* p,
                                                                          const LineProbe& probe,
                                                                          const Avx2Probe& v) {
  __m256i found[2];
  for (unsigned h = 0; h < 2; ++h) {
    const uint8_t* at = p + 32 * h;
    found[h] = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(avx2_load(at), v.first), _mm256_cmpeq_epi8(avx2_load(at + 1), v.second)),
        _mm256_and_si256(_mm256_cmpeq_epi8(avx2_load(at + probe.middle_at), v.middle),
                         _mm256_cmpeq_epi8(avx2_load(at + probe.last_at), v.last)));
  }
  return avx2_bits(found[0], found[1]);
}

// As quick_sse2.
__attribute__((target("avx2"), always_inline)) inline pass::QuickMasks quick_avx2(const uint8_t* p,
                                                                                const LineProbe& probe,
                                                                                const Avx2Probe& v) {
  __m256i marked[2], crs[2], lfs[2];
  for (unsigned h = 0; h < 2; ++h) {
    const uint8_t* at = p + 32 * h;
    const __m256i x = avx2_load(at);
    const __m256i z = avx2_load(at + probe.middle_at);
    const __m256i w = avx2_load(at + probe.last_at);
    const __m256i rules = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(x, w), v.zero),
                                          _mm256_or_si256(_mm256_cmpeq_epi8(x, v.ctrl_z), _mm256_cmpeq_epi8(x, v.stop)));
    // Leaves out the second byte as quick_sse2() does, so a mark asks for a closer look and is not
    // yet a match.
    const __m256i probed = _mm256_and_si256(
        _mm256_cmpeq_epi8(x, v.first), _mm256_and_si256(_mm256_cmpeq_epi8(z, v.middle), _mm256_cmpeq_epi8(w, v.last)));
    marked[h] = _mm256_or_si256(rules, probed);
    crs[h] = _mm256_cmpeq_epi8(x, v.cr);
    lfs[h] = _mm256_cmpeq_epi8(x, v.lf);
  }
  const __m256i any = _mm256_or_si256(marked[0], marked[1]);
  // _mm256_testz_si256 gives 1 when the AND of its operands is all zero, so the negation is true
  // when any lane of either half was marked.
  return {!_mm256_testz_si256(any, any), avx2_bits(crs[0], crs[1]), avx2_bits(lfs[0], lfs[1])};
}

__attribute__((target("avx2"), always_inline)) inline uint64_t kept_avx2(const uint8_t* p, const Avx2Probe& v) {
  return ~avx2_bits(_mm256_cmpeq_epi8(avx2_load(p), v.zero), _mm256_cmpeq_epi8(avx2_load(p + 32), v.zero));
}

// Where the two bytes after each place, NULs not counting, may be the
// needle's second and third: the next kept byte after a place is the one
// after it, or after the NUL there; a run of more NULs leaves it unknown
// (0), which may be anything.
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_may_go_on(const uint8_t* p, const Avx2Probe& v) {
  // The loads reach four bytes past the 32 places, whatever last_at is. For the second half of a
  // step this means that 68 bytes must be readable from the start of the step.
  const __m256i y1 = avx2_load(p + 1), y2 = avx2_load(p + 2), y3 = avx2_load(p + 3), y4 = avx2_load(p + 4);
  const __m256i z1 = _mm256_cmpeq_epi8(y1, v.zero), z2 = _mm256_cmpeq_epi8(y2, v.zero);
  const __m256i z3 = _mm256_cmpeq_epi8(y3, v.zero);
  // The blend takes its second operand where the mask is set: y2 where y1 is NUL, else y1. For a
  // needle "abc" and the bytes a, NUL, b, c, the place of a gets b here.
  const __m256i next = _mm256_blendv_epi8(y1, y2, z1);
  // The kept byte after next. If y1 was kept, it is y2, or y3 where y2 is NUL; if y1 was NUL, next
  // is y2 and this is y3, or y4 where y3 is NUL. So a, NUL, b, c gives c from y3, and a, NUL, b,
  // NUL, c gives c from y4.
  const __m256i after = _mm256_blendv_epi8(_mm256_blendv_epi8(y2, y3, z2), _mm256_blendv_epi8(y3, y4, z3), z1);
  const __m256i second = _mm256_or_si256(_mm256_cmpeq_epi8(next, v.second), _mm256_cmpeq_epi8(next, v.zero));
  // Two NULs in a row after the place make the choice of after wrong, hence z1 and z2 together let
  // the place pass. For a, NUL, NUL, b, c it would hold b, not c, and without that term a real
  // beginning of "abc" would be thrown away.
  const __m256i third = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(after, v.third), _mm256_cmpeq_epi8(after, v.zero)),
                                        _mm256_or_si256(_mm256_and_si256(z1, z2), v.any_third));
  return _mm256_and_si256(second, third);
}

__attribute__((target("avx2"), always_inline)) inline pass::NulQuickMasks nul_quick_avx2(const uint8_t* p,
                                                                                       const LineProbe& probe,
                                                                                       const Avx2Probe& v) {
  __m256i nuls[2], rare[2], heads[2], crs[2], lfs[2];
  for (unsigned h = 0; h < 2; ++h) {
    const uint8_t* at = p + 32 * h;
    const __m256i x = avx2_load(at);
    const __m256i w = avx2_load(at + probe.last_at);
    // Covers the NULs of the step and those at last_at after each place, by the same minimum as in
    // quick_sse2().
    nuls[h] = _mm256_cmpeq_epi8(_mm256_min_epu8(x, w), v.zero);
    rare[h] = _mm256_or_si256(_mm256_cmpeq_epi8(x, v.ctrl_z), _mm256_cmpeq_epi8(x, v.stop));
    // Narrows the heads by the two bytes that follow, which nul_quick_sse2() does not do. The
    // heads of the two ways may therefore differ, but both keep every place where the needle can
    // begin once NULs are dropped.
    heads[h] = _mm256_and_si256(_mm256_cmpeq_epi8(x, v.first), avx2_may_go_on(at, v));
    crs[h] = _mm256_cmpeq_epi8(x, v.cr);
    lfs[h] = _mm256_cmpeq_epi8(x, v.lf);
  }
  const __m256i any_nul = _mm256_or_si256(nuls[0], nuls[1]);
  const __m256i any_rare = _mm256_or_si256(rare[0], rare[1]);
  return {!_mm256_testz_si256(any_nul, any_nul), !_mm256_testz_si256(any_rare, any_rare),
          avx2_bits(heads[0], heads[1]), avx2_bits(crs[0], crs[1]), avx2_bits(lfs[0], lfs[1])};
}

// The kernels the passes of pass_steps.h take. SSE2 has no byte shuffle:
// it drops NULs one byte at a time, SSSE3 with its shuffle.
struct Sse2Kernel {
  // Held by reference, so the probe must outlive the kernel. The vectors in v are made from the
  // same probe, and the two must not be mixed from different ones.
  const LineProbe& probe;
  Sse2Probe v;
  Masks masks(const uint8_t* p) const { return masks_sse2(p, probe, v); }
  uint64_t probes(const uint8_t* p) const { return probes_sse2(p, probe, v); }
  pass::QuickMasks quick(const uint8_t* p) const { return quick_sse2(p, probe, v); }
  pass::NulQuickMasks quick_with_nuls(const uint8_t* p) const { return nul_quick_sse2(p, probe, v); }
  // kept_sse2() marks the bytes that stay, so its complement marks the NULs.
  uint64_t nuls(const uint8_t* p) const { return ~kept_sse2(p, v); }
  unsigned drop_nuls(const uint8_t* p, uint8_t* out) const {
    return pass::drop_nuls_bytewise(p, kept_sse2(p, v), out);
  }
  // Hands the kernel itself to the pass, which calls back into the members above for its masks.
  __attribute__((noinline)) bool holds(const uint8_t* p) const { return pass::step_holds(p, probe, *this); }
  __attribute__((noinline)) pass::QuickEnd nul_steps(const uint8_t* data, size_t size, size_t& at, int64_t room,
                                                     pass::QuickTrack& q, pass::LineEnds& alone,
                                                     pass::StepText& text) const {
    return pass::quick_steps<true>(data, size, at, probe, room, q, alone, *this, text);
  }
};

// None of the members is virtual, so what is redefined here counts only where the kernel is known
// as Ssse3Kernel. The inherited members, holds() among them, still pass on *this as an Sse2Kernel.
struct Ssse3Kernel : Sse2Kernel {
  __attribute__((target("ssse3"))) unsigned drop_nuls(const uint8_t* p, uint8_t* out) const {
    return pass::drop_nuls_ssse3(p, kept_sse2(p, v), out);
  }
  // Has the same body as in the base and must still be repeated: here *this is an Ssse3Kernel, so
  // quick_steps() is given the drop_nuls() with the shuffle. The inherited one would go on
  // dropping NULs byte by byte.
  __attribute__((target("ssse3"), noinline)) pass::QuickEnd nul_steps(const uint8_t* data, size_t size, size_t& at,
                                                                       int64_t room, pass::QuickTrack& q,
                                                                       pass::LineEnds& alone,
                                                                       pass::StepText& text) const {
    return pass::quick_steps<true>(data, size, at, probe, room, q, alone, *this, text);
  }
};

// Allows AVX2 instructions in one function at a time. The always_inline helpers above can be
// inlined only into functions that have this target too, so a new member that calls them needs it
// as well.
#define VERIDER_AVX2 __attribute__((target("avx2")))

// Offers the same members as Sse2Kernel under the same names, so that the passes can take either
// kernel.
struct Avx2Kernel {
  const LineProbe& probe;
  Avx2Probe v;
  VERIDER_AVX2 Masks masks(const uint8_t* p) const { return masks_avx2(p, probe, v); }
  VERIDER_AVX2 uint64_t probes(const uint8_t* p) const { return probes_avx2(p, probe, v); }
  VERIDER_AVX2 pass::QuickMasks quick(const uint8_t* p) const { return quick_avx2(p, probe, v); }
  VERIDER_AVX2 pass::NulQuickMasks quick_with_nuls(const uint8_t* p) const { return nul_quick_avx2(p, probe, v); }
  VERIDER_AVX2 uint64_t nuls(const uint8_t* p) const { return ~kept_avx2(p, v); }
  VERIDER_AVX2 unsigned drop_nuls(const uint8_t* p, uint8_t* out) const {
    // Takes the SSSE3 routine, which an AVX2 target may call because AVX2 includes SSSE3.
    return pass::drop_nuls_ssse3(p, kept_avx2(p, v), out);
  }
  __attribute__((target("avx2"), noinline)) bool holds(const uint8_t* p) const {
    return pass::step_holds(p, probe, *this);
  }
  __attribute__((target("avx2"), noinline)) pass::QuickEnd nul_steps(const uint8_t* data, size_t size, size_t& at,
                                                                      int64_t room, pass::QuickTrack& q,
                                                                      pass::LineEnds& alone,
                                                                      pass::StepText& text) const {
    return pass::quick_steps<true>(data, size, at, probe, room, q, alone, *this, text);
  }
};

// --- the ways ---

size_t lines_sse2(const uint8_t* data, size_t size, size_t from, const LineProbe& probe, size_t longest,
                  LineTrack& track) {
  // The kernel is a temporary that lives until the end of this full expression, and so through the
  // whole pass, while probe belongs to the caller.
  return pass::lines_in_steps(data, size, from, probe, longest, track, Sse2Kernel{probe, sse2_probe(probe)});
}

__attribute__((target("ssse3"))) size_t lines_ssse3(const uint8_t* data, size_t size, size_t from,
                                                    const LineProbe& probe, size_t longest, LineTrack& track) {
  // The inner braces fill the Sse2Kernel base, which is all the state that an Ssse3Kernel has.
  return pass::lines_in_steps(data, size, from, probe, longest, track, Ssse3Kernel{{probe, sse2_probe(probe)}});
}

__attribute__((target("avx2"))) size_t lines_avx2(const uint8_t* data, size_t size, size_t from, const LineProbe& probe,
                                                  size_t longest, LineTrack& track) {
  return pass::lines_in_steps(data, size, from, probe, longest, track, Avx2Kernel{probe, avx2_probe(probe)});
}

size_t plain_sse2(const uint8_t* data, size_t size, size_t from, uint8_t stop, size_t shorter_than) {
  // A plain pass is given no needle, so its probe is made from the stop byte alone. It must be a
  // named local, because the kernel below keeps a reference to it during the pass.
  const LineProbe probe = pass::plain_probe(stop);
  return pass::plain_in_steps(data, size, from, shorter_than, pass::filler_for(probe),
                              Sse2Kernel{probe, sse2_probe(probe)});
}

__attribute__((target("avx2"))) size_t plain_avx2(const uint8_t* data, size_t size, size_t from, uint8_t stop,
                                                  size_t shorter_than) {
  const LineProbe probe = pass::plain_probe(stop);
  return pass::plain_in_steps(data, size, from, shorter_than, pass::filler_for(probe),
                              Avx2Kernel{probe, avx2_probe(probe)});
}

// SSE2 is part of the x86-64 base instruction set, so there is nothing to ask of the processor.
bool always() { return true; }

bool has_ssse3() {
  // Must come before __builtin_cpu_supports when this may run ahead of the static constructors;
  // calling it again does no harm.
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// The lanes of x that hold a byte of the set; inlined into its callers, so
// that no 32-byte vector crosses a call.
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_hits(__m256i x, __m256i a, __m256i b, __m256i c,
                                                                       __m256i d) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(x, b)),
                         _mm256_or_si256(_mm256_cmpeq_epi8(x, c), _mm256_cmpeq_epi8(x, d)));
}

}  // namespace

__attribute__((target("avx2"))) size_t find_avx2(const uint8_t* data, size_t size, const ByteSet& set) {
  // Keeps size - 32 below from wrapping around. find_sse2() in turn hands sizes under 16 to the
  // bytewise search.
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
    // One test serves both halves, and the two movemasks are paid for only on a hit. It also
    // ensures that bits is not 0 for __builtin_ctzll; a first hit in lane 3 of y is bit 35 and
    // gives i + 35.
    if (!_mm256_testz_si256(any, any)) {
      const uint64_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(mx)) |
                            static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(my))) << 32;
      return i + static_cast<size_t>(__builtin_ctzll(bits));
    }
  }
  while (i < size) {
    // With 100 bytes the loop above ends at i = 64. The first block is read at 64 and sets i to
    // 96; the second would run past the end, so it is read at 68, and the shift by 28 keeps bits
    // 28 to 31, bytes 96 to 99. As i is below size, the shift is at most 31 and stays defined.
    const size_t at = i + 32 <= size ? i : size - 32;
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
    const __m256i m = avx2_hits(x, a, b, c, d);
    const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(m)) & (~0u << (i - at));
    if (bits != 0) return at + static_cast<size_t>(__builtin_ctz(bits));
    // After the overlapping block this is exactly size, which ends the loop.
    i = at + 32;
  }
  return size;
}

// The entries follow the field order of ScanWay. Being constinit, they are filled before any code
// runs, so a scan made from a static constructor already finds them whole.
constinit const ScanWay kSse2{"sse2", always, find_sse2, lines_sse2, plain_sse2};
// Differs from SSE2 only in pass_lines, where NULs are dropped by shuffle. Finding bytes drops
// none, and plain lines hold no NUL, so both other kernels are shared.
constinit const ScanWay kSsse3{"ssse3", has_ssse3, find_sse2, lines_ssse3, plain_sse2};
// All three kernels use AVX2 instructions, so on a processor where has_avx2() is false a call
// would end in an illegal instruction.
constinit const ScanWay kAvx2{"avx2", has_avx2, find_avx2, lines_avx2, plain_avx2};

}  // namespace verider::kernels

#endif
