// The way of x86-64 processors with AVX-512 BW, VBMI and VBMI2 (Ice Lake,
// Zen 4 and later): 64 bytes a step in one register, NULs dropped by a
// compress, and most steps passed by one table lookup each.

#include "lines/scan_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "lines/pass_steps.h"

namespace verider::kernels {

namespace {

using pass::low_bits;
using pass::PlainTrack;
using pass::plain_step;
using pass::track_step;

// Where `bits` has any bit set, they and `here` become the last step's:
// the quick steps keep only the last step holding a CR (or a LF). Whether a
// step holds one follows the lengths of the lines, which a branch predictor
// cannot learn, so this is two conditional moves. Written as a plain `if`,
// GCC 12 at -O3 makes it a branch in these loops (objdump: no cmov left in
// plain_avx512, two fewer in the quick steps); the asm keeps the moves. The
// difference in time was not measured: this machine has no AVX-512. In an
// AVX2 copy of the quick loop, where GCC picks the moves itself, the two
// forms run alike (0.0216 s and 0.0217 s over a 256 MiB report).
[[gnu::always_inline]] inline void keep_last_step(uint64_t bits, int64_t here, int64_t& last_at, uint64_t& last_bits) {
  asm("test %2, %2\n\tcmovnz %3, %0\n\tcmovnz %2, %1" : "+r"(last_at), "+r"(last_bits) : "r"(bits), "r"(here) : "cc");
}

// --- 64 bytes at a time with AVX-512 ---

// The tests build a copy of this way that runs where AVX-512 is missing,
// with the instructions done in software and this target left out
// (tests/emulated/avx512.h).
#ifndef VERIDER_AVX512
#define VERIDER_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,lzcnt,popcnt")))
#endif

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
    t.state.ending_cr = last + 1 == at;
    t.start = static_cast<int64_t>(last + 1) + (!t.state.ending_cr && data[last + 1] == kLf ? 1 : 0);
    t.state.kept_lf = q.lf_before && last + 2 != at;
  } else {
    // The line goes on; a LF swallowed at its first step's start is no part of it.
    if (t.state.ending_cr && data[first] == kLf) t.start = static_cast<int64_t>(first) + 1;
    t.state.ending_cr = false;
    t.state.kept_lf = q.lf_before;
  }
  t.state.any_lf = q.lf_before;
}

// How quick steps ended: at the end of the data; at a step that needs a
// closer look, or one to be tracked alone; or to go on with NULs, or
// without them. A step that is passed is `next`.
enum class Quick { end, closer, alone, nuls, no_nuls, next };

// Tracks a quick step; false, with nothing kept, when the step must be
// tracked alone: a CR after a LF, or a line that may grow too long.
VERIDER_AVX512 inline bool quick_track(uint64_t crs, uint64_t lfs, size_t at, int64_t room, QuickTrack& q) {
  if ((crs & ((lfs << 1) | uint64_t{q.lf_before})) != 0 || static_cast<int64_t>(at) - q.last_at > room) return false;
  q.lf_before = (lfs >> 63) != 0;
  keep_last_step(crs, static_cast<int64_t>(at), q.last_at, q.last_crs);
  return true;
}

// A quick step where no NUL stands near, x its bytes and w those at the
// needle's last byte: one test by the table tells whether anything but
// line ends may stand in it.
__attribute__((always_inline)) VERIDER_AVX512 inline Quick step_without_nuls(const uint8_t* p, __m512i x,
                                                                             __m512i w, const LineProbe& probe,
                                                                             const Avx512Probe& v) {
  const __m512i m = _mm512_loadu_si512(p + probe.middle_at);
  const __m512i rules = _mm512_or_si512(_mm512_permutex2var_epi8(v.rules_low, x, v.rules_high),
                                        _mm512_permutex2var_epi8(v.rules_low, w, v.rules_high));
  const __m512i probed = _mm512_ternarylogic_epi64(_mm512_permutex2var_epi8(v.firsts_low, x, v.firsts_high),
                                                   _mm512_permutex2var_epi8(v.middles_low, m, v.middles_high),
                                                   _mm512_permutex2var_epi8(v.lasts_low, w, v.lasts_high), 0x80);
  const __m512i marked = _mm512_or_si512(rules, probed);
  if (_mm512_test_epi8_mask(marked, marked) == 0) return Quick::next;
  // Exactly now: Ctrl-Z or the stop byte, NULs, or the whole needle.
  if ((_mm512_cmpeq_epi8_mask(x, v.ctrl_z) | _mm512_cmpeq_epi8_mask(x, v.stop)) != 0) return Quick::closer;
  if ((_mm512_testn_epi8_mask(x, x) | _mm512_testn_epi8_mask(w, w)) != 0) return Quick::nuls;
  if (avx512_confirmed(p, _mm512_test_epi8_mask(probed, probed), v) != 0) return Quick::closer;
  return Quick::next;
}

// A quick step that holds NULs or has them near, looked at with them
// dropped; the table would mark every such step.
__attribute__((always_inline)) VERIDER_AVX512 inline Quick step_with_nuls(const uint8_t* p, __m512i x, __m512i w,
                                                                          const LineProbe& probe,
                                                                          const Avx512Probe& v) {
  if ((_mm512_testn_epi8_mask(x, x) | _mm512_testn_epi8_mask(w, w)) == 0) return Quick::no_nuls;
  if ((_mm512_cmpeq_epi8_mask(x, v.ctrl_z) | _mm512_cmpeq_epi8_mask(x, v.stop)) != 0 ||
      avx512_text_firsts(x, ~uint64_t{0}, _mm512_loadu_si512(p + kPassStep), ~uint64_t{0}, probe, v) != 0) {
    return Quick::closer;
  }
  return Quick::next;
}

// Quick steps from `position` while each is passed, without NULs near or
// with them.
template <bool kWithNuls>
__attribute__((always_inline)) VERIDER_AVX512 inline Quick quick_steps(const uint8_t* data, size_t size,
                                                                       size_t& position, const LineProbe& probe,
                                                                       const Avx512Probe& v, int64_t room,
                                                                       QuickTrack& q) {
  // Local copies, which the compiler keeps in registers: through the
  // references it would load and store them at every step, since the data's
  // byte pointer may point into them.
  size_t at = position;
  QuickTrack k = q;
  Quick ended = Quick::end;
  for (; at + 2 * kPassStep <= size; at += kPassStep) {
    const uint8_t* const p = data + at;
    const __m512i x = _mm512_loadu_si512(p);
    const __m512i w = _mm512_loadu_si512(p + probe.last_at);
    const Quick held = kWithNuls ? step_with_nuls(p, x, w, probe, v) : step_without_nuls(p, x, w, probe, v);
    if (held != Quick::next) {
      ended = held;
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

// The steps with NULs not inlined into the pass, as they were made: the
// quick steps without NULs, inlined, keep their registers so.
__attribute__((noinline)) VERIDER_AVX512 Quick quick_nul_steps(const uint8_t* data, size_t size, size_t& position,
                                                               const LineProbe& probe, const Avx512Probe& v,
                                                               int64_t room, QuickTrack& q) {
  return quick_steps<true>(data, size, position, probe, v, room, q);
}

VERIDER_AVX512 size_t lines_avx512(const uint8_t* data, size_t size, size_t from, const LineProbe& probe,
                                   size_t longest, LineTrack& track) {
  const Avx512Probe v = avx512_probe(probe);
  const auto room = static_cast<int64_t>(longest) - static_cast<int64_t>(kPassStep);
  // A local copy, kept in registers (as in quick_steps).
  LineTrack t = track;
  size_t at = from;
  while (at + 2 * kPassStep <= size) {
    // Quick steps keep only the last step holding a CR.
    const size_t first = at;
    QuickTrack q{t.start, 0, t.state.any_lf};
    Quick ended = Quick::no_nuls;
    do {
      ended = ended == Quick::nuls ? quick_nul_steps(data, size, at, probe, v, room, q)
                                   : quick_steps<false>(data, size, at, probe, v, room, q);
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
      keep_last_step(lfs, here, last_at, last_lfs);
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


bool has_avx512_vbmi2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

}  // namespace

// Finding bytes takes AVX2, which every processor with AVX-512 has, as it
// did before the ways were one: a search ends within a line, mostly in its
// first 32 bytes.
constinit const ScanWay kAvx512{"avx512", has_avx512_vbmi2, find_avx2, lines_avx512, plain_avx512};

}  // namespace verider::kernels

#endif
