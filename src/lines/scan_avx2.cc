// The way of x86-64 processors with AVX2: 32 bytes a compare, giving the
// masks of 64 bytes to the passes of pass_steps.h as SSE2 does, and
// dropping the NULs of a step with SSSE3's byte shuffle.

#include "lines/scan_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "lines/pass_steps.h"

// The target attribute lets one function use AVX2 while the rest of the build stays at the x86-64
// baseline. Since always_inline code can only go into a caller that has the same target, helpers
// marked so must be called from functions that carry target("avx2") too.
#define VERIDER_AVX2 __attribute__((target("avx2"), always_inline))

namespace verider::kernels {

namespace {

using pass::Masks;

// The address needs no alignment, but all 32 bytes from p on must be readable.
VERIDER_AVX2 inline __m256i load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The lanes of x that hold a byte of the set; inlined into its callers, so
// that no 32-byte vector crosses a call.
VERIDER_AVX2 inline __m256i avx2_hits(__m256i x, __m256i a, __m256i b, __m256i c, __m256i d) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(x, b)),
                         _mm256_or_si256(_mm256_cmpeq_epi8(x, c), _mm256_cmpeq_epi8(x, d)));
}

}  // namespace

// Gives the index of the first byte that equals one of the four in the set, or size when there is
// none. A byte repeated in the set changes nothing, as the four compares are joined by OR.
__attribute__((target("avx2"))) size_t find_avx2(const uint8_t* data, size_t size, const ByteSet& set) {
  // The last block below starts at size - 32, which would wrap around for a shorter input.
  if (size < 32) return find_sse2(data, size, set);
  const __m256i a = _mm256_set1_epi8(static_cast<char>(set[0]));
  const __m256i b = _mm256_set1_epi8(static_cast<char>(set[1]));
  const __m256i c = _mm256_set1_epi8(static_cast<char>(set[2]));
  const __m256i d = _mm256_set1_epi8(static_cast<char>(set[3]));
  size_t i = 0;
  // Sixty-four bytes a step with one test; then 32-byte blocks, the last of
  // them overlapping bytes already searched, whose hits are masked.
  for (; i + 64 <= size; i += 64) {
    const __m256i mx = avx2_hits(load(data + i), a, b, c, d);
    const __m256i my = avx2_hits(load(data + i + 32), a, b, c, d);
    const __m256i any = _mm256_or_si256(mx, my);
    if (!_mm256_testz_si256(any, any)) {
      // Each movemask result goes through uint32_t before it is widened; as a negative int it
      // would otherwise fill the upper 32 bits with ones. A first hit in lane 5 of my gives bit
      // 37, so i + 37. The test above ensures that bits is not zero, for which __builtin_ctzll is
      // undefined.
      const uint64_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(mx)) |
                            static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(my))) << 32;
      return i + static_cast<size_t>(__builtin_ctzll(bits));
    }
  }
  // At most two rounds for the fewer than 64 bytes left. With size 100, i starts at 64 and the
  // block covers 64 to 95; the next sits at 68, and the shift by 96 - 68 = 28 keeps only lanes 28
  // to 31, the bytes 96 to 99. As i < size, the shift stays below 32.
  while (i < size) {
    const size_t at = i + 32 <= size ? i : size - 32;
    const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(avx2_hits(load(data + at), a, b, c, d))) &
                          (~0u << (i - at));
    if (bits != 0) return at + static_cast<size_t>(__builtin_ctz(bits));
    i = at + 32;
  }
  return size;
}

namespace {

// --- the masks of 64 bytes, 32 at a time ---

struct Avx2Probe {
  __m256i cr, lf, zero, ctrl_z, stop, first, second, middle, last;
  // The needle's third byte; all ones for a needle of two bytes.
  __m256i third, any_third;
};

// The values must stand in the order of the fields of Avx2Probe. needle[2] is read only when the
// needle has more than two bytes; otherwise any_third is all ones and lets every place pass the
// test of the third byte.
VERIDER_AVX2 inline Avx2Probe avx2_probe(const LineProbe& p) {
  const bool three = p.needle.size() > 2;
  return {_mm256_set1_epi8(kCr),
          _mm256_set1_epi8(kLf),
          _mm256_setzero_si256(),
          _mm256_set1_epi8(kCtrlZ),
          _mm256_set1_epi8(static_cast<char>(p.stop)),
          _mm256_set1_epi8(static_cast<char>(p.first)),
          _mm256_set1_epi8(static_cast<char>(p.second)),
          _mm256_set1_epi8(static_cast<char>(p.middle)),
          _mm256_set1_epi8(static_cast<char>(p.last)),
          _mm256_set1_epi8(three ? p.needle[2] : '\0'),
          _mm256_set1_epi8(three ? '\0' : '\xFF')};
}

// The mask of 64 bytes from the compares of their two halves.
VERIDER_AVX2 inline uint64_t bits(__m256i low, __m256i high) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

// Cheaper than bits() where only a yes or no is needed: one OR and one test for 64 lanes.
VERIDER_AVX2 inline bool any(__m256i low, __m256i high) {
  const __m256i both = _mm256_or_si256(low, high);
  return !_mm256_testz_si256(both, both);
}

// As in scan_sse2.cc, 32 places a compare.
VERIDER_AVX2 inline uint64_t probes_avx2(const uint8_t* p, const LineProbe& probe, const Avx2Probe& v) {
  __m256i found[2];
  for (unsigned h = 0; h < 2; ++h) {
    const uint8_t* at = p + 32 * h;
    // A set bit i is only a candidate: the bytes between the four compared ones are not looked at.
    // The loads reach past the 64 bytes by the largest of the distances, so those bytes must be
    // readable as well.
    found[h] = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(load(at), v.first), _mm256_cmpeq_epi8(load(at + 1), v.second)),
        _mm256_and_si256(_mm256_cmpeq_epi8(load(at + probe.middle_at), v.middle),
                         _mm256_cmpeq_epi8(load(at + probe.last_at), v.last)));
  }
  return bits(found[0], found[1]);
}

VERIDER_AVX2 inline Masks masks_avx2(const uint8_t* p, const LineProbe& probe, const Avx2Probe& v) {
  __m256i crs[2], lfs[2], nuls[2], near[2], rare[2];
  for (unsigned h = 0; h < 2; ++h) {
    const __m256i x = load(p + 32 * h);
    const __m256i w = load(p + 32 * h + probe.last_at);
    crs[h] = _mm256_cmpeq_epi8(x, v.cr);
    lfs[h] = _mm256_cmpeq_epi8(x, v.lf);
    nuls[h] = _mm256_cmpeq_epi8(x, v.zero);
    // The unsigned minimum is zero exactly where x or w is zero, so one compare finds both. A
    // signed minimum would miss a NUL paired with a byte of 0x80 or more.
    near[h] = _mm256_cmpeq_epi8(_mm256_min_epu8(x, w), v.zero);
    rare[h] = _mm256_or_si256(_mm256_cmpeq_epi8(x, v.ctrl_z), _mm256_cmpeq_epi8(x, v.stop));
  }
  return {bits(crs[0], crs[1]),   bits(lfs[0], lfs[1]),    bits(nuls[0], nuls[1]),
          bits(rare[0], rare[1]), probes_avx2(p, probe, v), bits(near[0], near[1])};
}

VERIDER_AVX2 inline pass::QuickMasks quick_avx2(const uint8_t* p, const LineProbe& probe, const Avx2Probe& v) {
  __m256i marked[2], crs[2], lfs[2];
  for (unsigned h = 0; h < 2; ++h) {
    const uint8_t* at = p + 32 * h;
    const __m256i x = load(at);
    const __m256i y = load(at + 1);
    const __m256i w = load(at + probe.last_at);
    const __m256i rules = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(x, w), v.zero),
                                          _mm256_or_si256(_mm256_cmpeq_epi8(x, v.ctrl_z), _mm256_cmpeq_epi8(x, v.stop)));
    // The middle byte is left out here, so this marks every place that probes_avx2 would and
    // perhaps more; a mark calls for a closer look and proves no match.
    const __m256i probed = _mm256_and_si256(
        _mm256_cmpeq_epi8(x, v.first), _mm256_and_si256(_mm256_cmpeq_epi8(y, v.second), _mm256_cmpeq_epi8(w, v.last)));
    marked[h] = _mm256_or_si256(rules, probed);
    crs[h] = _mm256_cmpeq_epi8(x, v.cr);
    lfs[h] = _mm256_cmpeq_epi8(x, v.lf);
  }
  return {any(marked[0], marked[1]), bits(crs[0], crs[1]), bits(lfs[0], lfs[1])};
}

VERIDER_AVX2 inline uint64_t nuls_avx2(const uint8_t* p, const Avx2Probe& v) {
  return bits(_mm256_cmpeq_epi8(load(p), v.zero), _mm256_cmpeq_epi8(load(p + 32), v.zero));
}

// Errs only towards yes: where NULs hide the second or third byte beyond the four bytes looked at,
// the place passes.
VERIDER_AVX2 inline __m256i may_go_on(const uint8_t* p, const Avx2Probe& v) {
  const __m256i y1 = load(p + 1), y2 = load(p + 2), y3 = load(p + 3), y4 = load(p + 4);
  const __m256i z1 = _mm256_cmpeq_epi8(y1, v.zero), z2 = _mm256_cmpeq_epi8(y2, v.zero);
  const __m256i z3 = _mm256_cmpeq_epi8(y3, v.zero);
  // y1 is zero wherever z1 is all ones, so the OR works as a choice between y1 and y2. For the
  // bytes a 0 b 0 c at a place, next is b, and after takes the z1 side, where y3 is NUL and y4
  // gives c.
  const __m256i next = _mm256_or_si256(y1, _mm256_and_si256(y2, z1));
  const __m256i after = _mm256_or_si256(_mm256_andnot_si256(z1, _mm256_or_si256(y2, _mm256_and_si256(y3, z2))),
                                        _mm256_and_si256(z1, _mm256_or_si256(y3, _mm256_and_si256(y4, z3))));
  const __m256i second = _mm256_or_si256(_mm256_cmpeq_epi8(next, v.second), _mm256_cmpeq_epi8(next, v.zero));
  // With y1 and y2 both NUL, after holds no more than the first byte that follows them, not the
  // second, so it cannot rule the place out.
  const __m256i third =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(after, v.third), _mm256_cmpeq_epi8(after, v.zero)),
                      _mm256_or_si256(_mm256_and_si256(z1, z2), v.any_third));
  return _mm256_and_si256(second, third);
}

VERIDER_AVX2 inline pass::NulQuickMasks nul_quick_avx2(const uint8_t* p, const LineProbe& probe, const Avx2Probe& v) {
  __m256i nuls[2], rare[2], heads[2], crs[2], lfs[2];
  for (unsigned h = 0; h < 2; ++h) {
    const uint8_t* at = p + 32 * h;
    const __m256i x = load(at);
    nuls[h] = _mm256_cmpeq_epi8(_mm256_min_epu8(x, load(at + probe.last_at)), v.zero);
    rare[h] = _mm256_or_si256(_mm256_cmpeq_epi8(x, v.ctrl_z), _mm256_cmpeq_epi8(x, v.stop));
    // The needle's last byte is not compared, since NULs in between would move it away from
    // last_at.
    heads[h] = _mm256_and_si256(_mm256_cmpeq_epi8(x, v.first), may_go_on(at, v));
    crs[h] = _mm256_cmpeq_epi8(x, v.cr);
    lfs[h] = _mm256_cmpeq_epi8(x, v.lf);
  }
  return {any(nuls[0], nuls[1]), any(rare[0], rare[1]), bits(heads[0], heads[1]), bits(crs[0], crs[1]),
          bits(lfs[0], lfs[1])};
}

// --- the kernel of pass_steps.h ---

#define VERIDER_AVX2_MEMBER __attribute__((target("avx2")))

// Keeps a reference to the LineProbe, which must outlive the kernel, and its own copy of the
// vectors made from it. The members pass the kernel itself on to the templates of pass_steps.h,
// which call back into it.
struct Avx2Kernel {
  const LineProbe& probe;
  Avx2Probe v;
  VERIDER_AVX2_MEMBER Masks masks(const uint8_t* p) const { return masks_avx2(p, probe, v); }
  VERIDER_AVX2_MEMBER uint64_t probes(const uint8_t* p) const { return probes_avx2(p, probe, v); }
  VERIDER_AVX2_MEMBER pass::QuickMasks quick(const uint8_t* p) const { return quick_avx2(p, probe, v); }
  VERIDER_AVX2_MEMBER pass::NulQuickMasks quick_with_nuls(const uint8_t* p) const {
    return nul_quick_avx2(p, probe, v);
  }
  VERIDER_AVX2_MEMBER uint64_t nuls(const uint8_t* p) const { return nuls_avx2(p, v); }
  VERIDER_AVX2_MEMBER unsigned drop_nuls(const uint8_t* p, uint8_t* out) const {
    // The complement of the NUL mask has a bit for each byte to keep.
    return pass::drop_nuls_ssse3(p, ~nuls(p), out);
  }
  __attribute__((target("avx2"), noinline)) bool holds(const uint8_t* p) const {
    return pass::step_holds(p, probe, *this);
  }
  // The position, the track, the line ends and the text go by reference, so what the steps change
  // in them is seen by the caller. Being noinline keeps this instance for text with NULs out of
  // the loop that calls it.
  __attribute__((target("avx2"), noinline)) pass::QuickEnd nul_steps(const uint8_t* data, size_t size, size_t& at,
                                                                      int64_t room, pass::QuickTrack& q,
                                                                      pass::LineEnds& alone,
                                                                      pass::StepText& text) const {
    return pass::quick_steps<true>(data, size, at, probe, room, q, alone, *this, text);
  }
};

// --- the way ---

__attribute__((target("avx2"))) size_t lines_avx2(const uint8_t* data, size_t size, size_t from, const LineProbe& probe,
                                                  size_t longest, LineTrack& track) {
  return pass::lines_in_steps(data, size, from, probe, longest, track, Avx2Kernel{probe, avx2_probe(probe)});
}

__attribute__((target("avx2"))) size_t plain_avx2(const uint8_t* data, size_t size, size_t from, uint8_t stop,
                                                  size_t shorter_than) {
  // A named local, because the kernel refers to it for the whole call.
  const LineProbe probe = pass::plain_probe(stop);
  return pass::plain_in_steps(data, size, from, shorter_than, pass::filler_for(probe),
                              Avx2Kernel{probe, avx2_probe(probe)});
}

// Must have returned true before the functions of this way are run: on a processor without AVX2
// their instructions fault.
bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace

// constinit has the table filled at compile time, so it can be read even while other static
// objects are being constructed.
constinit const ScanWay kAvx2{"avx2", has_avx2, find_avx2, lines_avx2, plain_avx2};

}  // namespace verider::kernels

#endif
