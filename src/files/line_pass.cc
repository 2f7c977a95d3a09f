#include "files/line_pass.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "files/line_bytes.h"

namespace verider {

namespace {

inline uint64_t low_bits(size_t count) { return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1; }

// The CRs of a step that end a line. A CR right after a LF ends one only
// when that LF was swallowed, that is when a CR that ended a line stands
// right before it: along CR LF CR LF ... every CR fares as the first.
__attribute__((always_inline)) inline uint64_t line_ends(uint64_t crs, uint64_t lfs, const LineTrack& t) {
  uint64_t open = crs & ((lfs << 1) | uint64_t{t.any_lf});
  uint64_t ends = crs & ~open;
  while (open != 0) {
    const unsigned i = static_cast<unsigned>(std::countr_zero(open));
    open &= open - 1;
    const bool kept = i == 0 ? t.kept_lf : !(i >= 2 ? ((ends >> (i - 2)) & 1) != 0 : t.ending_cr);
    if (!kept) ends |= uint64_t{1} << i;
  }
  return ends;
}

// Moves `track` over the line ends of one step of `count` (1 to 64) bytes at
// `at` given the masks of its CRs and LFs (bit i for byte at + i). False,
// with `track` left as it was, when a line ending in the step or going on
// past it has grown past `longest`.
__attribute__((always_inline)) inline bool track_step(uint64_t crs, uint64_t lfs, size_t at, unsigned count,
                                                      size_t longest, LineTrack& track) {
  const uint64_t ends = line_ends(crs, lfs, track);
  const uint64_t swallowed = lfs & ((ends << 1) | uint64_t{track.ending_cr});
  const auto base = static_cast<int64_t>(at);
  const auto most = static_cast<int64_t>(longest);
  int64_t start = track.start;
  if ((swallowed & 1) != 0 && start == base) start = base + 1;
  if (ends != 0) {
    if (base + std::countr_zero(ends) - start > most) return false;
    const auto last = static_cast<unsigned>(63 - std::countl_zero(ends));
    start = base + last + 1;
    if (last + 1 < count && ((swallowed >> (last + 1)) & 1) != 0) ++start;
  } else if (base + count - start > most) {
    return false;
  }
  const uint64_t kept = lfs & ~swallowed;
  track.start = start;
  track.ending_cr = ((ends >> (count - 1)) & 1) != 0;
  track.kept_lf = ((kept >> (count - 1)) & 1) != 0;
  track.any_lf = ((lfs >> (count - 1)) & 1) != 0;
  return true;
}

// What a pass over plain lines keeps from step to step.
struct PlainTrack {
  size_t line_start;
  bool cr_before = false;
};

// One step of a pass over plain lines; false where the plain lines end,
// at t.line_start.
__attribute__((always_inline)) inline bool plain_step(uint64_t crs, uint64_t lfs, uint64_t rare, size_t at,
                                                      unsigned count, size_t limit, PlainTrack& t) {
  const uint64_t paired = (crs << 1) | uint64_t{t.cr_before};
  const uint64_t bad = (rare | (lfs ^ paired)) & low_bits(count);
  const uint64_t good = bad != 0 ? lfs & low_bits(static_cast<unsigned>(std::countr_zero(bad))) : lfs;
  if (good != 0) {
    if (at + static_cast<unsigned>(std::countr_zero(good)) - t.line_start > limit) return false;
    t.line_start = at + static_cast<size_t>(63 - std::countl_zero(good)) + 1;
  } else if (at + count - t.line_start > limit) {
    return false;
  }
  t.cr_before = ((crs >> (count - 1)) & 1) != 0;
  return bad == 0;
}

// --- byte by byte ---

struct Masks {
  uint64_t crs = 0, lfs = 0, nuls = 0, rare = 0, firsts = 0;
  // NULs among the bytes and among those the needle's probes reach
  uint64_t nuls_near = 0;
};

// The masks of the `count` bytes at p; `firsts` marks every first byte of
// the needle.
inline Masks masks_bytewise(const uint8_t* p, size_t count, const LineProbe& probe) {
  Masks m;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    const uint8_t b = p[i];
    if (b == kCr) m.crs |= bit;
    if (b == kLf) m.lfs |= bit;
    if (b == kNul) m.nuls |= bit;
    if (b == kCtrlZ || b == probe.stop) m.rare |= bit;
    if (b == probe.first) m.firsts |= bit;
  }
  m.nuls_near = m.nuls;
  return m;
}

size_t lines_bytewise(const uint8_t* data, size_t size, size_t from, const LineProbe& probe, size_t longest,
                      LineTrack& track) {
  for (size_t at = from; at < size; at += kPassStep) {
    const auto count = static_cast<unsigned>(std::min(kPassStep, size - at));
    const Masks m = masks_bytewise(data + at, count, probe);
    // Every first byte of the needle is looked at closely.
    if ((m.rare | m.firsts) != 0 || !track_step(m.crs, m.lfs, at, count, longest, track)) return at;
  }
  return size;
}

size_t plain_bytewise(const uint8_t* data, size_t size, size_t from, uint8_t stop, size_t limit) {
  PlainTrack t{from};
  const LineProbe probe("\x01\x01", stop);
  for (size_t at = from; at < size; at += kPassStep) {
    const auto count = static_cast<unsigned>(std::min(kPassStep, size - at));
    const Masks m = masks_bytewise(data + at, count, probe);
    if (!plain_step(m.crs, m.lfs, m.rare | m.nuls, at, count, limit, t)) break;
  }
  return t.line_start;
}

#if defined(__x86_64__)

// --- 16 and 32 bytes at a time ---

// A step whose tests would reach past the data is looked at in a copy,
// filled up with a byte that matches nothing looked for.
struct Padded {
  alignas(64) uint8_t bytes[3 * kPassStep];
};

inline const uint8_t* padded(Padded& pad, const uint8_t* p, size_t count, uint8_t filler) {
  std::memset(pad.bytes, filler, sizeof pad.bytes);
  std::memcpy(pad.bytes, p, count);
  return pad.bytes;
}

// A byte that no probe, no line end and no rule byte is.
inline uint8_t filler_for(const LineProbe& probe) {
  for (uint8_t b = 0x21;; ++b) {
    if (b != probe.first && b != probe.second && b != probe.middle && b != probe.last && b != probe.stop) return b;
  }
}

struct Sse2Probe {
  __m128i cr, lf, zero, ctrl_z, stop, first, second, middle, last;
};

inline Sse2Probe sse2_probe(const LineProbe& p) {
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

inline uint64_t sse2_bits(__m128i m) { return static_cast<uint32_t>(_mm_movemask_epi8(m)); }

// The masks of the 64 bytes at p, with `firsts` only where the whole
// needle's probes match; p must be readable for 64 + last_at bytes.
inline Masks masks_sse2(const uint8_t* p, const LineProbe& probe, const Sse2Probe& v) {
  Masks m;
  for (unsigned q = 0; q < 4; ++q) {
    const uint8_t* at = p + 16 * q;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + probe.middle_at));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + probe.last_at));
    const __m128i found = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(x, v.first), _mm_cmpeq_epi8(y, v.second)),
                                        _mm_and_si128(_mm_cmpeq_epi8(z, v.middle), _mm_cmpeq_epi8(w, v.last)));
    const unsigned shift = 16 * q;
    m.crs |= sse2_bits(_mm_cmpeq_epi8(x, v.cr)) << shift;
    m.lfs |= sse2_bits(_mm_cmpeq_epi8(x, v.lf)) << shift;
    m.nuls |= sse2_bits(_mm_cmpeq_epi8(x, v.zero)) << shift;
    m.nuls_near |= sse2_bits(_mm_or_si128(_mm_cmpeq_epi8(x, v.zero), _mm_cmpeq_epi8(w, v.zero))) << shift;
    m.rare |= sse2_bits(_mm_or_si128(_mm_cmpeq_epi8(x, v.ctrl_z), _mm_cmpeq_epi8(x, v.stop))) << shift;
    m.firsts |= sse2_bits(found) << shift;
  }
  return m;
}

struct Avx2Probe {
  __m256i cr, lf, zero, ctrl_z, stop, first, second, middle, last;
};

__attribute__((target("avx2"), always_inline)) inline Avx2Probe avx2_probe(const LineProbe& p) {
  return {_mm256_set1_epi8(kCr),
          _mm256_set1_epi8(kLf),
          _mm256_setzero_si256(),
          _mm256_set1_epi8(kCtrlZ),
          _mm256_set1_epi8(static_cast<char>(p.stop)),
          _mm256_set1_epi8(static_cast<char>(p.first)),
          _mm256_set1_epi8(static_cast<char>(p.second)),
          _mm256_set1_epi8(static_cast<char>(p.middle)),
          _mm256_set1_epi8(static_cast<char>(p.last))};
}

__attribute__((target("avx2"), always_inline)) inline uint64_t avx2_bits(__m256i lo, __m256i hi) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32;
}

__attribute__((target("avx2"), always_inline)) inline __m256i avx2_load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"), always_inline)) inline Masks masks_avx2(const uint8_t* p, const LineProbe& probe,
                                                                       const Avx2Probe& v) {
  __m256i crs[2], lfs[2], nuls[2], near[2], rare[2], found[2];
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
  }
  return {avx2_bits(crs[0], crs[1]),   avx2_bits(lfs[0], lfs[1]),     avx2_bits(nuls[0], nuls[1]),
          avx2_bits(rare[0], rare[1]), avx2_bits(found[0], found[1]), avx2_bits(near[0], near[1])};
}

struct Sse2Masks {
  const LineProbe& probe;
  Sse2Probe v;
  Masks operator()(const uint8_t* p) const { return masks_sse2(p, probe, v); }
};

struct Avx2Masks {
  const LineProbe& probe;
  Avx2Probe v;
  __attribute__((target("avx2"))) Masks operator()(const uint8_t* p) const { return masks_avx2(p, probe, v); }
};

// A pass of 16 or 32 bytes at a time, `masks_of` giving the masks of 64
// readable bytes. A step holding a NUL near the needle's probes is looked at
// closely, and so is a first byte whose probes would reach past the data.
template <class MasksOf>
__attribute__((always_inline)) inline size_t lines_in_steps(const uint8_t* data, size_t size, size_t from,
                                                            const LineProbe& probe, size_t longest, LineTrack& track,
                                                            const MasksOf& masks_of) {
  const size_t reach = kPassStep + probe.last_at;
  LineTrack t = track;
  size_t at = from;
  for (; at + reach <= size; at += kPassStep) {
    const Masks m = masks_of(data + at);
    if ((m.rare | m.firsts | m.nuls_near) != 0 || !track_step(m.crs, m.lfs, at, kPassStep, longest, t)) {
      track = t;
      return at;
    }
  }
  track = t;
  Padded pad;
  for (; at < size; at += kPassStep) {
    const size_t left = size - at;
    const auto count = static_cast<unsigned>(std::min(kPassStep, left));
    Masks m = masks_of(padded(pad, data + at, left, filler_for(probe)));
    const uint64_t valid = low_bits(count);
    const uint64_t decided = left > probe.last_at ? low_bits(left - probe.last_at) : 0;
    const Masks firsts = masks_bytewise(data + at, count, probe);
    m.firsts = (m.firsts & decided) | (firsts.firsts & ~decided);
    if (((m.rare | m.firsts | m.nuls_near) & valid) != 0 ||
        !track_step(m.crs & valid, m.lfs & valid, at, count, longest, track)) {
      return at;
    }
  }
  return size;
}

size_t lines_sse2(const uint8_t* data, size_t size, size_t from, const LineProbe& probe, size_t longest,
                  LineTrack& track) {
  return lines_in_steps(data, size, from, probe, longest, track, Sse2Masks{probe, sse2_probe(probe)});
}

__attribute__((target("avx2"))) size_t lines_avx2(const uint8_t* data, size_t size, size_t from, const LineProbe& probe,
                                                  size_t longest, LineTrack& track) {
  return lines_in_steps(data, size, from, probe, longest, track, Avx2Masks{probe, avx2_probe(probe)});
}

template <class MasksOf>
__attribute__((always_inline)) inline size_t plain_in_steps(const uint8_t* data, size_t size, size_t from, size_t limit,
                                                            uint8_t filler, const MasksOf& masks_of) {
  PlainTrack t{from};
  size_t at = from;
  for (; at + 2 * kPassStep <= size; at += kPassStep) {
    const Masks m = masks_of(data + at);
    if (!plain_step(m.crs, m.lfs, m.rare | m.nuls, at, kPassStep, limit, t)) return t.line_start;
  }
  Padded pad;
  for (; at < size; at += kPassStep) {
    const size_t left = size - at;
    const auto count = static_cast<unsigned>(std::min(kPassStep, left));
    const Masks m = masks_of(padded(pad, data + at, left, filler));
    if (!plain_step(m.crs, m.lfs, m.rare | m.nuls, at, count, limit, t)) break;
  }
  return t.line_start;
}

size_t plain_sse2(const uint8_t* data, size_t size, size_t from, uint8_t stop, size_t limit) {
  const LineProbe probe("\x01\x01", stop);
  return plain_in_steps(data, size, from, limit, filler_for(probe), Sse2Masks{probe, sse2_probe(probe)});
}

__attribute__((target("avx2"))) size_t plain_avx2(const uint8_t* data, size_t size, size_t from, uint8_t stop,
                                                  size_t limit) {
  const LineProbe probe("\x01\x01", stop);
  return plain_in_steps(data, size, from, limit, filler_for(probe), Avx2Masks{probe, avx2_probe(probe)});
}

// --- 64 bytes at a time with AVX-512 ---

#define VERIDER_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,lzcnt,popcnt")))

struct Avx512Probe {
  __m512i cr, lf, ctrl_z, stop, first, second, middle, last, iota;
  // By a byte's low seven bits: 0xFF where the byte may be one with a rule
  // of its own (NUL, Ctrl-Z, the stop byte), or the needle's first, middle
  // or last byte. The bytes found so are looked at again exactly.
  __m512i rules_low, rules_high, firsts_low, firsts_high, middles_low, middles_high, lasts_low, lasts_high;
  // 0 to 63, and the same plus the middle byte's and the last byte's places
  __m512i iota_middle, iota_last;
  __m512i needle;
  uint64_t needle_bits;
};

VERIDER_AVX512 inline Avx512Probe avx512_probe(const LineProbe& p) {
  alignas(64) uint8_t iota[64];
  alignas(64) uint8_t tables[4][128] = {};
  alignas(64) uint8_t needle[64] = {};
  for (unsigned i = 0; i < 64; ++i) iota[i] = static_cast<uint8_t>(i);
  for (const uint8_t rule : {kNul, kCtrlZ, p.stop}) tables[0][rule & 0x7F] = 0xFF;
  tables[1][p.first & 0x7F] = tables[2][p.middle & 0x7F] = tables[3][p.last & 0x7F] = 0xFF;
  std::memcpy(needle, p.needle.data(), p.needle.size());
  return {_mm512_set1_epi8(kCr),
          _mm512_set1_epi8(kLf),
          _mm512_set1_epi8(kCtrlZ),
          _mm512_set1_epi8(static_cast<char>(p.stop)),
          _mm512_set1_epi8(static_cast<char>(p.first)),
          _mm512_set1_epi8(static_cast<char>(p.second)),
          _mm512_set1_epi8(static_cast<char>(p.middle)),
          _mm512_set1_epi8(static_cast<char>(p.last)),
          _mm512_load_si512(iota),
          _mm512_load_si512(tables[0]),
          _mm512_load_si512(tables[0] + 64),
          _mm512_load_si512(tables[1]),
          _mm512_load_si512(tables[1] + 64),
          _mm512_load_si512(tables[2]),
          _mm512_load_si512(tables[2] + 64),
          _mm512_load_si512(tables[3]),
          _mm512_load_si512(tables[3] + 64),
          _mm512_add_epi8(_mm512_load_si512(iota), _mm512_set1_epi8(static_cast<char>(p.middle_at))),
          _mm512_add_epi8(_mm512_load_si512(iota), _mm512_set1_epi8(static_cast<char>(p.last_at))),
          _mm512_load_si512(needle),
          low_bits(p.needle.size())};
}

VERIDER_AVX512 inline __m512i avx512_load(const uint8_t* p, uint64_t valid) {
  return _mm512_maskz_loadu_epi8(valid, p);
}

// The bytes at `offset` of the `left` at p, none past them.
VERIDER_AVX512 inline __m512i avx512_window(const uint8_t* p, size_t left, size_t offset, bool whole) {
  if (whole) return _mm512_loadu_si512(p + offset);
  return avx512_load(p + offset, left > offset ? low_bits(left - offset) : 0);
}

// The bytes of the text `text`, `count` of them, followed by `text_next`,
// that stand `k` places on from each of its first 64.
VERIDER_AVX512 inline __m512i avx512_text_on(__m512i text, __m512i text_next, unsigned count, __m512i iota_k,
                                             unsigned k, __m512i shift) {
  const uint64_t further = ~low_bits(count > k ? count - k : 0);
  return _mm512_permutex2var_epi8(text, _mm512_mask_add_epi8(iota_k, further, iota_k, shift), text_next);
}

// Where the needle may begin among the bytes x (`valid` of them) with the
// NULs dropped, looking on into the bytes `next` (`next_valid`): the text
// of the two, NULs dropped, is put together and probed, and each place
// found is compared whole. A first byte whose needle would reach past that
// text may begin it too.
VERIDER_AVX512 inline uint64_t avx512_text_firsts(__m512i x, uint64_t valid, __m512i next, uint64_t next_valid,
                                                  const LineProbe& probe, const Avx512Probe& v) {
  const uint64_t keep = _mm512_test_epi8_mask(x, x) & valid;
  const uint64_t keep_next = _mm512_test_epi8_mask(next, next) & next_valid;
  const __m512i text = _mm512_maskz_compress_epi8(keep, x);
  const __m512i text_next = _mm512_maskz_compress_epi8(keep_next, next);
  const auto count = static_cast<unsigned>(std::popcount(keep));
  const unsigned total = count + static_cast<unsigned>(std::popcount(keep_next));
  const __m512i shift = _mm512_set1_epi8(static_cast<char>(64 - count));
  const uint64_t firsts = _mm512_mask_cmpeq_epi8_mask(low_bits(count), text, v.first);
  uint64_t found = _mm512_mask_cmpeq_epi8_mask(
      firsts, avx512_text_on(text, text_next, count, v.iota_middle, probe.middle_at, shift), v.middle);
  found = _mm512_mask_cmpeq_epi8_mask(found, avx512_text_on(text, text_next, count, v.iota_last, probe.last_at, shift),
                                      v.last);
  const uint64_t decided = total > probe.last_at ? low_bits(total - probe.last_at) : 0;
  uint64_t confirmed = 0;
  for (uint64_t open = found & decided; open != 0; open &= open - 1) {
    const auto q = static_cast<unsigned>(std::countr_zero(open));
    const __m512i iota_q = _mm512_add_epi8(v.iota, _mm512_set1_epi8(static_cast<char>(q)));
    const __m512i here = avx512_text_on(text, text_next, count, iota_q, q, shift);
    if (_mm512_mask_cmpeq_epi8_mask(v.needle_bits, here, v.needle) == v.needle_bits) confirmed |= uint64_t{1} << q;
  }
  return confirmed | (firsts & ~decided);
}

// What one step needs: its CRs and LFs, and whether it needs a closer look.
struct Step {
  uint64_t crs, lfs;
  bool closer;
};

VERIDER_AVX512 inline Step avx512_step(const uint8_t* p, size_t left, const LineProbe& probe, const Avx512Probe& v) {
  const bool whole = left >= 2 * kPassStep;
  const uint64_t valid = whole ? ~uint64_t{0} : low_bits(left);
  const __m512i x = avx512_window(p, left, 0, whole);
  const __m512i w = avx512_window(p, left, probe.last_at, whole);
  Step step{_mm512_cmpeq_epi8_mask(x, v.cr), _mm512_cmpeq_epi8_mask(x, v.lf), false};
  const uint64_t rare = _mm512_mask_cmpeq_epi8_mask(valid, x, v.ctrl_z) | _mm512_mask_cmpeq_epi8_mask(valid, x, v.stop);
  const uint64_t seen = left > probe.last_at ? low_bits(left - probe.last_at) : 0;
  const uint64_t nuls = (_mm512_testn_epi8_mask(x, x) & valid) | (_mm512_testn_epi8_mask(w, w) & seen);
  uint64_t found;
  if (nuls == 0) {
    found = _mm512_cmpeq_epi8_mask(x, v.first);
    found = _mm512_mask_cmpeq_epi8_mask(found, avx512_window(p, left, 1, whole), v.second);
    found = _mm512_mask_cmpeq_epi8_mask(found, avx512_window(p, left, probe.middle_at, whole), v.middle);
    found = _mm512_mask_cmpeq_epi8_mask(found, w, v.last);
    // A first byte whose probes reach past the data.
    found |= _mm512_mask_cmpeq_epi8_mask(valid & ~seen, x, v.first);
  } else {
    found = avx512_text_firsts(x, valid, avx512_window(p, left, kPassStep, whole),
                               left > kPassStep ? low_bits(left - kPassStep) : 0, probe, v);
  }
  step.closer = (rare | found) != 0;
  return step;
}

// The places of `found` in the 64 bytes at p where the whole needle stands;
// the bytes it covers are readable and hold no NUL.
VERIDER_AVX512 inline uint64_t avx512_confirmed(const uint8_t* p, uint64_t found, const Avx512Probe& v) {
  uint64_t confirmed = 0;
  while (found != 0) {
    const unsigned i = static_cast<unsigned>(std::countr_zero(found));
    found &= found - 1;
    const __m512i here = _mm512_maskz_loadu_epi8(v.needle_bits, p + i);
    if (_mm512_mask_cmpeq_epi8_mask(v.needle_bits, here, v.needle) == v.needle_bits) confirmed |= uint64_t{1} << i;
  }
  return confirmed;
}

// The line structure as the quick steps keep it: only the last step that
// holds a CR. In those steps no CR follows a LF, so each CR ends a line.
struct QuickTrack {
  int64_t last_at;  // that step, or where the line began before any
  uint64_t last_crs = 0;
  bool lf_before = false;
};

// The LineTrack at `at` after quick steps from `first`, `t` being the one at
// `first`.
inline void settle_quick(const uint8_t* data, size_t first, size_t at, const QuickTrack& q, LineTrack& t) {
  if (at == first) return;
  if (q.last_crs != 0) {
    const auto last = static_cast<size_t>(q.last_at) + static_cast<size_t>(63 - std::countl_zero(q.last_crs));
    t.ending_cr = last + 1 == at;
    t.start = static_cast<int64_t>(last + 1) + (!t.ending_cr && data[last + 1] == kLf ? 1 : 0);
    t.kept_lf = q.lf_before && last + 2 != at;
  } else {
    // The line goes on; a LF swallowed at its first step's start is no part of it.
    if (t.ending_cr && data[first] == kLf) t.start = static_cast<int64_t>(first) + 1;
    t.ending_cr = false;
    t.kept_lf = q.lf_before;
  }
  t.any_lf = q.lf_before;
}

// How quick steps ended: at the end of the data; at a step that needs a
// closer look, or one to be tracked alone; or to go on with NULs, or
// without them.
enum class Quick { end, closer, alone, nuls, no_nuls };

// Tracks a quick step; false, with nothing kept, when the step must be
// tracked alone: a CR after a LF, or a line that may grow too long.
VERIDER_AVX512 inline bool quick_track(uint64_t crs, uint64_t lfs, size_t at, int64_t room, QuickTrack& q) {
  if ((crs & ((lfs << 1) | uint64_t{q.lf_before})) != 0 || static_cast<int64_t>(at) - q.last_at > room) return false;
  q.lf_before = (lfs >> 63) != 0;
  const auto here = static_cast<int64_t>(at);
  asm("test %2, %2\n\tcmovnz %3, %0\n\tcmovnz %2, %1" : "+r"(q.last_at), "+r"(q.last_crs) : "r"(crs), "r"(here) : "cc");
  return true;
}

// Quick steps where no NUL stands near: one test by the table tells whether
// anything but line ends may stand in a step.
VERIDER_AVX512 inline Quick quick_steps(const uint8_t* data, size_t size, size_t& position, const LineProbe& probe,
                                        const Avx512Probe& v, int64_t room, QuickTrack& q) {
  // Kept here, where the data's bytes cannot reach them.
  size_t at = position;
  QuickTrack k = q;
  Quick ended = Quick::end;
  for (; at + 2 * kPassStep <= size; at += kPassStep) {
    const uint8_t* const p = data + at;
    const __m512i x = _mm512_loadu_si512(p);
    const __m512i m = _mm512_loadu_si512(p + probe.middle_at);
    const __m512i w = _mm512_loadu_si512(p + probe.last_at);
    const __m512i rules = _mm512_or_si512(_mm512_permutex2var_epi8(v.rules_low, x, v.rules_high),
                                          _mm512_permutex2var_epi8(v.rules_low, w, v.rules_high));
    const __m512i probed = _mm512_ternarylogic_epi64(_mm512_permutex2var_epi8(v.firsts_low, x, v.firsts_high),
                                                     _mm512_permutex2var_epi8(v.middles_low, m, v.middles_high),
                                                     _mm512_permutex2var_epi8(v.lasts_low, w, v.lasts_high), 0x80);
    const __m512i marked = _mm512_or_si512(rules, probed);
    if (_mm512_test_epi8_mask(marked, marked) != 0) {
      // Exactly now: Ctrl-Z or the stop byte, NULs, or the whole needle.
      if ((_mm512_cmpeq_epi8_mask(x, v.ctrl_z) | _mm512_cmpeq_epi8_mask(x, v.stop)) != 0) {
        ended = Quick::closer;
        break;
      }
      if ((_mm512_testn_epi8_mask(x, x) | _mm512_testn_epi8_mask(w, w)) != 0) {
        ended = Quick::nuls;
        break;
      }
      if (avx512_confirmed(p, _mm512_test_epi8_mask(probed, probed), v) != 0) {
        ended = Quick::closer;
        break;
      }
    }
    if (!quick_track(_mm512_cmpeq_epi8_mask(x, v.cr), _mm512_cmpeq_epi8_mask(x, v.lf), at, room, k)) {
      ended = Quick::alone;
      break;
    }
  }
  position = at;
  q = k;
  return ended;
}

// Quick steps that hold NULs or have them near, looked at with them dropped;
// the table would mark every one of them.
// Not inlined: the quick steps without NULs keep their registers so.
__attribute__((noinline)) VERIDER_AVX512 Quick quick_nul_steps(const uint8_t* data, size_t size, size_t& position,
                                                               const LineProbe& probe, const Avx512Probe& v,
                                                               int64_t room, QuickTrack& q) {
  // Kept here, where the data's bytes cannot reach them.
  size_t at = position;
  QuickTrack k = q;
  Quick ended = Quick::end;
  for (; at + 2 * kPassStep <= size; at += kPassStep) {
    const uint8_t* const p = data + at;
    const __m512i x = _mm512_loadu_si512(p);
    const __m512i w = _mm512_loadu_si512(p + probe.last_at);
    if ((_mm512_testn_epi8_mask(x, x) | _mm512_testn_epi8_mask(w, w)) == 0) {
      ended = Quick::no_nuls;
      break;
    }
    if ((_mm512_cmpeq_epi8_mask(x, v.ctrl_z) | _mm512_cmpeq_epi8_mask(x, v.stop)) != 0 ||
        avx512_text_firsts(x, ~uint64_t{0}, _mm512_loadu_si512(p + kPassStep), ~uint64_t{0}, probe, v) != 0) {
      ended = Quick::closer;
      break;
    }
    if (!quick_track(_mm512_cmpeq_epi8_mask(x, v.cr), _mm512_cmpeq_epi8_mask(x, v.lf), at, room, k)) {
      ended = Quick::alone;
      break;
    }
  }
  position = at;
  q = k;
  return ended;
}

VERIDER_AVX512 size_t lines_avx512(const uint8_t* data, size_t size, size_t from, const LineProbe& probe,
                                   size_t longest, LineTrack& track) {
  const Avx512Probe v = avx512_probe(probe);
  const auto room = static_cast<int64_t>(longest) - static_cast<int64_t>(kPassStep);
  // Kept here, where the data's bytes cannot reach it.
  LineTrack t = track;
  size_t at = from;
  while (at + 2 * kPassStep <= size) {
    // Quick steps keep only the last step holding a CR.
    const size_t first = at;
    QuickTrack q{t.start, 0, t.any_lf};
    Quick ended = Quick::no_nuls;
    do {
      ended = ended == Quick::nuls ? quick_nul_steps(data, size, at, probe, v, room, q)
                                   : quick_steps(data, size, at, probe, v, room, q);
    } while (ended == Quick::nuls || ended == Quick::no_nuls);
    settle_quick(data, first, at, q, t);
    if (ended == Quick::closer) {
      track = t;
      return at;
    }
    if (ended == Quick::end) break;
    const __m512i x = _mm512_loadu_si512(data + at);
    if (!track_step(_mm512_cmpeq_epi8_mask(x, v.cr), _mm512_cmpeq_epi8_mask(x, v.lf), at, kPassStep, longest, t)) {
      track = t;
      return at;
    }
    at += kPassStep;
  }
  for (; at < size; at += kPassStep) {
    const size_t left = size - at;
    const Step step = avx512_step(data + at, left, probe, v);
    const auto count = static_cast<unsigned>(std::min(kPassStep, left));
    if (step.closer || !track_step(step.crs, step.lfs, at, count, longest, t)) break;
  }
  track = t;
  return std::min(at, size);
}

// NUL, Ctrl-Z and the stop byte among the bytes x.
VERIDER_AVX512 inline uint64_t avx512_rare(__m512i x, __m512i ctrl_z, __m512i stop) {
  return _mm512_testn_epi8_mask(x, x) | _mm512_cmpeq_epi8_mask(x, ctrl_z) | _mm512_cmpeq_epi8_mask(x, stop);
}

VERIDER_AVX512 size_t plain_avx512(const uint8_t* data, size_t size, size_t from, uint8_t stop, size_t limit) {
  const __m512i cr = _mm512_set1_epi8(kCr);
  const __m512i lf = _mm512_set1_epi8(kLf);
  const __m512i ctrl_z = _mm512_set1_epi8(kCtrlZ);
  const __m512i stop_byte = _mm512_set1_epi8(static_cast<char>(stop));
  // By a byte's low seven bits: 0xFF where it may be NUL, Ctrl-Z or the stop byte.
  alignas(64) uint8_t table[128] = {};
  for (const uint8_t rule : {kNul, kCtrlZ, stop}) table[rule & 0x7F] = 0xFF;
  const __m512i rules_low = _mm512_load_si512(table);
  const __m512i rules_high = _mm512_load_si512(table + 64);
  const auto room = static_cast<int64_t>(limit) - static_cast<int64_t>(kPassStep);
  PlainTrack t{from};
  size_t at = from;
  while (at + kPassStep <= size) {
    // Quick steps: pairs unbroken and no byte with a rule of its own; only
    // the last step holding a LF is kept.
    auto last_at = static_cast<int64_t>(t.line_start);
    uint64_t last_lfs = 0;
    bool cr_before = t.cr_before;
    uint64_t crs = 0, lfs = 0;
    for (; at + kPassStep <= size; at += kPassStep) {
      const __m512i x = _mm512_loadu_si512(data + at);
      const __m512i marked = _mm512_permutex2var_epi8(rules_low, x, rules_high);
      if (_mm512_test_epi8_mask(marked, marked) != 0 && avx512_rare(x, ctrl_z, stop_byte) != 0) break;
      crs = _mm512_cmpeq_epi8_mask(x, cr);
      lfs = _mm512_cmpeq_epi8_mask(x, lf);
      if ((lfs ^ ((crs << 1) | uint64_t{cr_before})) != 0 || static_cast<int64_t>(at) - last_at > room) break;
      cr_before = (crs >> 63) != 0;
      const auto here = static_cast<int64_t>(at);
      asm("test %2, %2\n\tcmovnz %3, %0\n\tcmovnz %2, %1" : "+r"(last_at), "+r"(last_lfs) : "r"(lfs), "r"(here) : "cc");
    }
    if (last_lfs != 0)
      t.line_start = static_cast<size_t>(last_at) + 64 - static_cast<size_t>(std::countl_zero(last_lfs));
    t.cr_before = cr_before;
    if (at + kPassStep > size) break;
    const __m512i x = _mm512_loadu_si512(data + at);
    if (!plain_step(_mm512_cmpeq_epi8_mask(x, cr), _mm512_cmpeq_epi8_mask(x, lf), avx512_rare(x, ctrl_z, stop_byte), at,
                    kPassStep, limit, t)) {
      return t.line_start;
    }
    at += kPassStep;
  }
  for (; at < size; at += kPassStep) {
    const auto count = static_cast<unsigned>(size - at);
    const __m512i x = avx512_load(data + at, low_bits(count));
    if (!plain_step(_mm512_cmpeq_epi8_mask(x, cr), _mm512_cmpeq_epi8_mask(x, lf), avx512_rare(x, ctrl_z, stop_byte), at,
                    count, limit, t))
      break;
  }
  return t.line_start;
}

PassWay best_way() {
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt")) {
    return PassWay::avx512;
  }
  if (__builtin_cpu_supports("avx2")) return PassWay::avx2;
  return PassWay::sse2;
}

#endif

}  // namespace

LineProbe::LineProbe(std::string_view needle_bytes, uint8_t stop_byte)
    : needle(needle_bytes),
      first(static_cast<uint8_t>(needle_bytes.front())),
      second(static_cast<uint8_t>(needle_bytes[1])),
      middle(static_cast<uint8_t>(needle_bytes[(needle_bytes.size() - 1) / 2])),
      last(static_cast<uint8_t>(needle_bytes.back())),
      middle_at(static_cast<unsigned>((needle_bytes.size() - 1) / 2)),
      last_at(static_cast<unsigned>(needle_bytes.size() - 1)),
      stop(stop_byte) {}

std::vector<PassWay> pass_ways() {
  std::vector<PassWay> ways{PassWay::bytewise};
#if defined(__x86_64__)
  ways.push_back(PassWay::sse2);
  if (__builtin_cpu_supports("avx2")) ways.push_back(PassWay::avx2);
  if (best_way() == PassWay::avx512) ways.push_back(PassWay::avx512);
#endif
  return ways;
}

size_t pass_lines(const uint8_t* data, size_t size, size_t from, const LineProbe& probe, size_t longest,
                  LineTrack& track, PassWay way) {
  switch (way) {
#if defined(__x86_64__)
    case PassWay::avx512:
      return lines_avx512(data, size, from, probe, longest, track);
    case PassWay::avx2:
      return lines_avx2(data, size, from, probe, longest, track);
    case PassWay::sse2:
      return lines_sse2(data, size, from, probe, longest, track);
#endif
    default:
      return lines_bytewise(data, size, from, probe, longest, track);
  }
}

size_t pass_plain(const uint8_t* data, size_t size, size_t from, uint8_t stop, size_t shorter_than, PassWay way) {
  // A line of n bytes before its CR LF ends at its LF n + 1 bytes after its
  // start: the LF of one shorter than `shorter_than` stands at most that far.
  const size_t limit = shorter_than;
  switch (way) {
#if defined(__x86_64__)
    case PassWay::avx512:
      return plain_avx512(data, size, from, stop, limit);
    case PassWay::avx2:
      return plain_avx2(data, size, from, stop, limit);
    case PassWay::sse2:
      return plain_sse2(data, size, from, stop, limit);
#endif
    default:
      return plain_bytewise(data, size, from, stop, limit);
  }
}

}  // namespace verider
