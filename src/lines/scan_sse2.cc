// The ways of every x86-64 processor: SSE2, 16 bytes a compare, and SSSE3,
// which drops the NULs of a step with its byte shuffle where SSE2 drops
// them one byte at a time. Both give the masks of 64 bytes to the passes
// of pass_steps.h.

#include "lines/scan_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "lines/pass_steps.h"

namespace verider::kernels {

namespace {

using pass::Masks;

inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The lanes of x that hold a byte of the set.
inline __m128i sse2_hits(__m128i x, __m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(x, b)),
                      _mm_or_si128(_mm_cmpeq_epi8(x, c), _mm_cmpeq_epi8(x, d)));
}

}  // namespace

// Sixteen bytes at a time; what is left at the end is looked at by one more
// block that overlaps the bytes already searched.
size_t find_sse2(const uint8_t* data, size_t size, const ByteSet& set) {
  if (size < 16) return pass::find_bytewise(data, size, set);
  const __m128i a = _mm_set1_epi8(static_cast<char>(set[0]));
  const __m128i b = _mm_set1_epi8(static_cast<char>(set[1]));
  const __m128i c = _mm_set1_epi8(static_cast<char>(set[2]));
  const __m128i d = _mm_set1_epi8(static_cast<char>(set[3]));
  const auto hits = [&](size_t at) { return static_cast<unsigned>(_mm_movemask_epi8(sse2_hits(load(data + at), a, b, c, d))); };
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    if (const unsigned bits = hits(i)) return i + static_cast<size_t>(__builtin_ctz(bits));
  }
  if (i == size) return size;
  const size_t last = size - 16;
  if (const unsigned bits = hits(last) & (~0u << (i - last))) return last + static_cast<size_t>(__builtin_ctz(bits));
  return size;
}

namespace {

// --- the masks of 64 bytes, 16 at a time ---

struct Sse2Probe {
  __m128i cr, lf, zero, ctrl_z, stop, first, second, middle, last;
  // The needle's third byte; all ones for a needle of two bytes.
  __m128i third, any_third;
};

inline Sse2Probe sse2_probe(const LineProbe& p) {
  const bool three = p.needle.size() > 2;
  return {_mm_set1_epi8(kCr),
          _mm_set1_epi8(kLf),
          _mm_setzero_si128(),
          _mm_set1_epi8(kCtrlZ),
          _mm_set1_epi8(static_cast<char>(p.stop)),
          _mm_set1_epi8(static_cast<char>(p.first)),
          _mm_set1_epi8(static_cast<char>(p.second)),
          _mm_set1_epi8(static_cast<char>(p.middle)),
          _mm_set1_epi8(static_cast<char>(p.last)),
          _mm_set1_epi8(three ? p.needle[2] : '\0'),
          _mm_set1_epi8(three ? '\0' : '\xFF')};
}

// The lanes' bits of a compare of the 16 bytes q * 16 on, at their places
// in the mask of 64.
inline uint64_t bits(__m128i m, unsigned q) { return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(m))} << (16 * q); }

// Where the needle's first, second, middle and last bytes stand at their
// distances from each of the 64 places at p.
inline uint64_t probes_sse2(const uint8_t* p, const LineProbe& probe, const Sse2Probe& v) {
  uint64_t found = 0;
  for (unsigned q = 0; q < 4; ++q) {
    const uint8_t* at = p + 16 * q;
    found |= bits(_mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(load(at), v.first), _mm_cmpeq_epi8(load(at + 1), v.second)),
                                _mm_and_si128(_mm_cmpeq_epi8(load(at + probe.middle_at), v.middle),
                                              _mm_cmpeq_epi8(load(at + probe.last_at), v.last))),
                  q);
  }
  return found;
}

inline Masks masks_sse2(const uint8_t* p, const LineProbe& probe, const Sse2Probe& v) {
  Masks m;
  for (unsigned q = 0; q < 4; ++q) {
    const __m128i x = load(p + 16 * q);
    const __m128i w = load(p + 16 * q + probe.last_at);
    m.crs |= bits(_mm_cmpeq_epi8(x, v.cr), q);
    m.lfs |= bits(_mm_cmpeq_epi8(x, v.lf), q);
    m.nuls |= bits(_mm_cmpeq_epi8(x, v.zero), q);
    m.nuls_near |= bits(_mm_cmpeq_epi8(_mm_min_epu8(x, w), v.zero), q);
    m.rare |= bits(_mm_or_si128(_mm_cmpeq_epi8(x, v.ctrl_z), _mm_cmpeq_epi8(x, v.stop)), q);
  }
  m.firsts = probes_sse2(p, probe, v);
  return m;
}

// A quick step (pass::QuickMasks): one test for all that may mark it, a NUL
// among the bytes or at the needle's last byte found as a zero of their
// minimum.
inline pass::QuickMasks quick_sse2(const uint8_t* p, const LineProbe& probe, const Sse2Probe& v) {
  __m128i marked = _mm_setzero_si128();
  uint64_t crs = 0, lfs = 0;
  for (unsigned q = 0; q < 4; ++q) {
    const uint8_t* at = p + 16 * q;
    const __m128i x = load(at);
    const __m128i y = load(at + 1);
    const __m128i w = load(at + probe.last_at);
    const __m128i rules = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, w), v.zero),
                                       _mm_or_si128(_mm_cmpeq_epi8(x, v.ctrl_z), _mm_cmpeq_epi8(x, v.stop)));
    const __m128i probed = _mm_and_si128(_mm_cmpeq_epi8(x, v.first),
                                         _mm_and_si128(_mm_cmpeq_epi8(y, v.second), _mm_cmpeq_epi8(w, v.last)));
    marked = _mm_or_si128(marked, _mm_or_si128(rules, probed));
    crs |= bits(_mm_cmpeq_epi8(x, v.cr), q);
    lfs |= bits(_mm_cmpeq_epi8(x, v.lf), q);
  }
  return {_mm_movemask_epi8(marked) != 0, crs, lfs};
}

inline uint64_t nuls_sse2(const uint8_t* p, const Sse2Probe& v) {
  uint64_t nuls = 0;
  for (unsigned q = 0; q < 4; ++q) nuls |= bits(_mm_cmpeq_epi8(load(p + 16 * q), v.zero), q);
  return nuls;
}

// The places of the 16 at p where the two bytes after them, NULs not
// counting, may be the needle's second and third (pass::NulQuickMasks):
// the next byte is y1, or y2 where y1 is NUL, that is y1 | (y2 & z1).
inline __m128i may_go_on(const uint8_t* p, const Sse2Probe& v) {
  const __m128i y1 = load(p + 1), y2 = load(p + 2), y3 = load(p + 3), y4 = load(p + 4);
  const __m128i z1 = _mm_cmpeq_epi8(y1, v.zero), z2 = _mm_cmpeq_epi8(y2, v.zero), z3 = _mm_cmpeq_epi8(y3, v.zero);
  const __m128i next = _mm_or_si128(y1, _mm_and_si128(y2, z1));
  const __m128i after = _mm_or_si128(_mm_andnot_si128(z1, _mm_or_si128(y2, _mm_and_si128(y3, z2))),
                                     _mm_and_si128(z1, _mm_or_si128(y3, _mm_and_si128(y4, z3))));
  const __m128i second = _mm_or_si128(_mm_cmpeq_epi8(next, v.second), _mm_cmpeq_epi8(next, v.zero));
  const __m128i third = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(after, v.third), _mm_cmpeq_epi8(after, v.zero)),
                                     _mm_or_si128(_mm_and_si128(z1, z2), v.any_third));
  return _mm_and_si128(second, third);
}

// A quick step among NULs (pass::NulQuickMasks).
inline pass::NulQuickMasks nul_quick_sse2(const uint8_t* p, const LineProbe& probe, const Sse2Probe& v) {
  __m128i nuls = _mm_setzero_si128(), rare = _mm_setzero_si128();
  uint64_t heads = 0, crs = 0, lfs = 0;
  for (unsigned q = 0; q < 4; ++q) {
    const uint8_t* at = p + 16 * q;
    const __m128i x = load(at);
    nuls = _mm_or_si128(nuls, _mm_cmpeq_epi8(_mm_min_epu8(x, load(at + probe.last_at)), v.zero));
    rare = _mm_or_si128(rare, _mm_or_si128(_mm_cmpeq_epi8(x, v.ctrl_z), _mm_cmpeq_epi8(x, v.stop)));
    heads |= bits(_mm_and_si128(_mm_cmpeq_epi8(x, v.first), may_go_on(at, v)), q);
    crs |= bits(_mm_cmpeq_epi8(x, v.cr), q);
    lfs |= bits(_mm_cmpeq_epi8(x, v.lf), q);
  }
  return {_mm_movemask_epi8(nuls) != 0, _mm_movemask_epi8(rare) != 0, heads, crs, lfs};
}

// --- the kernels of pass_steps.h ---

struct Sse2Kernel {
  const LineProbe& probe;
  Sse2Probe v;
  Masks masks(const uint8_t* p) const { return masks_sse2(p, probe, v); }
  uint64_t probes(const uint8_t* p) const { return probes_sse2(p, probe, v); }
  pass::QuickMasks quick(const uint8_t* p) const { return quick_sse2(p, probe, v); }
  pass::NulQuickMasks quick_with_nuls(const uint8_t* p) const { return nul_quick_sse2(p, probe, v); }
  uint64_t nuls(const uint8_t* p) const { return nuls_sse2(p, v); }
  unsigned drop_nuls(const uint8_t* p, uint8_t* out) const { return pass::drop_nuls_bytewise(p, ~nuls(p), out); }
  __attribute__((noinline)) bool holds(const uint8_t* p) const { return pass::step_holds(p, probe, *this); }
  __attribute__((noinline)) pass::QuickEnd nul_steps(const uint8_t* data, size_t size, size_t& at, int64_t room,
                                                     pass::QuickTrack& q, pass::LineEnds& alone,
                                                     pass::StepText& text) const {
    return pass::quick_steps<true>(data, size, at, probe, room, q, alone, *this, text);
  }
};

struct Ssse3Kernel : Sse2Kernel {
  __attribute__((target("ssse3"))) unsigned drop_nuls(const uint8_t* p, uint8_t* out) const {
    return pass::drop_nuls_ssse3(p, ~nuls(p), out);
  }
  __attribute__((target("ssse3"), noinline)) pass::QuickEnd nul_steps(const uint8_t* data, size_t size, size_t& at,
                                                                       int64_t room, pass::QuickTrack& q,
                                                                       pass::LineEnds& alone,
                                                                       pass::StepText& text) const {
    return pass::quick_steps<true>(data, size, at, probe, room, q, alone, *this, text);
  }
};

// --- the ways ---

size_t lines_sse2(const uint8_t* data, size_t size, size_t from, const LineProbe& probe, size_t longest,
                  LineTrack& track) {
  return pass::lines_in_steps(data, size, from, probe, longest, track, Sse2Kernel{probe, sse2_probe(probe)});
}

__attribute__((target("ssse3"))) size_t lines_ssse3(const uint8_t* data, size_t size, size_t from,
                                                    const LineProbe& probe, size_t longest, LineTrack& track) {
  return pass::lines_in_steps(data, size, from, probe, longest, track, Ssse3Kernel{{probe, sse2_probe(probe)}});
}

size_t plain_sse2(const uint8_t* data, size_t size, size_t from, uint8_t stop, size_t shorter_than) {
  const LineProbe probe = pass::plain_probe(stop);
  return pass::plain_in_steps(data, size, from, shorter_than, pass::filler_for(probe),
                              Sse2Kernel{probe, sse2_probe(probe)});
}

bool always() { return true; }

bool has_ssse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

}  // namespace

constinit const ScanWay kSse2{"sse2", always, find_sse2, lines_sse2, plain_sse2};
constinit const ScanWay kSsse3{"ssse3", has_ssse3, find_sse2, lines_ssse3, plain_sse2};

}  // namespace verider::kernels

#endif
