// The way of arm64 processors: Advanced SIMD, which every one has, 16 bytes
// a compare. It gives the masks of 64 bytes to the passes of pass_steps.h,
// as the x86 ways do, and drops the NULs of a step with its table lookup.

#include "lines/scan_kernels.h"

#if defined(__aarch64__)

#include <arm_neon.h>

#include "lines/pass_steps.h"

namespace verider::kernels {

namespace {

using pass::Masks;

// Advanced SIMD has no instruction that gathers a bit from each lane: the
// lanes of four compares (all ones or zero) keep the bit of their place in
// a byte, and three rounds of pairwise sums fold the 64 lanes into the 8
// bytes of the mask, lane i of m[q] as bit 16q + i.
inline uint64_t lane_bits(const uint8x16_t (&m)[4]) {
  static constexpr uint8_t kPlaces[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t places = vld1q_u8(kPlaces);
  const uint8x16_t low = vpaddq_u8(vandq_u8(m[0], places), vandq_u8(m[1], places));
  const uint8x16_t high = vpaddq_u8(vandq_u8(m[2], places), vandq_u8(m[3], places));
  const uint8x16_t both = vpaddq_u8(low, high);
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(both, both)), 0);
}

// Four bits for each lane of one compare, lane i as bits 4i to 4i + 3: a
// shift that narrows each pair of lanes to a byte.
inline uint64_t lane_nibbles(uint8x16_t m) {
  return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(m), 4)), 0);
}

// --- finding bytes ---

inline uint8x16_t hits(const uint8_t* p, uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
  const uint8x16_t x = vld1q_u8(p);
  return vorrq_u8(vorrq_u8(vceqq_u8(x, a), vceqq_u8(x, b)), vorrq_u8(vceqq_u8(x, c), vceqq_u8(x, d)));
}

// Sixteen bytes at a time; what is left at the end is looked at by one more
// block that overlaps the bytes already searched.
size_t find_neon(const uint8_t* data, size_t size, const ByteSet& set) {
  if (size < 16) return pass::find_bytewise(data, size, set);
  const uint8x16_t a = vdupq_n_u8(set[0]);
  const uint8x16_t b = vdupq_n_u8(set[1]);
  const uint8x16_t c = vdupq_n_u8(set[2]);
  const uint8x16_t d = vdupq_n_u8(set[3]);
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const uint8x16_t h = hits(data + i, a, b, c, d);
    if (vmaxvq_u8(h) != 0) return i + static_cast<size_t>(std::countr_zero(lane_nibbles(h))) / 4;
  }
  if (i == size) return size;
  const size_t last = size - 16;
  const uint64_t nibbles = lane_nibbles(hits(data + last, a, b, c, d)) & (~uint64_t{0} << (4 * (i - last)));
  return nibbles != 0 ? last + static_cast<size_t>(std::countr_zero(nibbles)) / 4 : size;
}

// --- the masks of 64 bytes ---

struct NeonProbe {
  uint8x16_t cr, lf, ctrl_z, stop, first, second, middle, last;
  // The needle's third byte; all ones for a needle of two bytes.
  uint8x16_t third, any_third;
};

inline NeonProbe neon_probe(const LineProbe& p) {
  const bool three = p.needle.size() > 2;
  return {vdupq_n_u8(kCr),     vdupq_n_u8(kLf),
          vdupq_n_u8(kCtrlZ),  vdupq_n_u8(p.stop),
          vdupq_n_u8(p.first), vdupq_n_u8(p.second),
          vdupq_n_u8(p.middle), vdupq_n_u8(p.last),
          vdupq_n_u8(three ? static_cast<uint8_t>(p.needle[2]) : 0), vdupq_n_u8(three ? 0 : 0xFF)};
}

// Where the needle's first, second, middle and last bytes stand at their
// distances from each of the 64 places at p.
inline uint64_t probes_neon(const uint8_t* p, const LineProbe& probe, const NeonProbe& v) {
  uint8x16_t found[4];
  for (unsigned q = 0; q < 4; ++q) {
    const uint8_t* at = p + 16 * q;
    found[q] = vandq_u8(vandq_u8(vceqq_u8(vld1q_u8(at), v.first), vceqq_u8(vld1q_u8(at + 1), v.second)),
                        vandq_u8(vceqq_u8(vld1q_u8(at + probe.middle_at), v.middle),
                                 vceqq_u8(vld1q_u8(at + probe.last_at), v.last)));
  }
  return lane_bits(found);
}

inline Masks masks_neon(const uint8_t* p, const LineProbe& probe, const NeonProbe& v) {
  uint8x16_t crs[4], lfs[4], nuls[4], near[4], rare[4];
  for (unsigned q = 0; q < 4; ++q) {
    const uint8x16_t x = vld1q_u8(p + 16 * q);
    const uint8x16_t w = vld1q_u8(p + 16 * q + probe.last_at);
    crs[q] = vceqq_u8(x, v.cr);
    lfs[q] = vceqq_u8(x, v.lf);
    nuls[q] = vceqzq_u8(x);
    near[q] = vceqzq_u8(vminq_u8(x, w));
    rare[q] = vorrq_u8(vceqq_u8(x, v.ctrl_z), vceqq_u8(x, v.stop));
  }
  return {lane_bits(crs),  lane_bits(lfs), lane_bits(nuls), lane_bits(rare), probes_neon(p, probe, v),
          lane_bits(near)};
}

// A quick step (pass::QuickMasks): one test for all that may mark it, a NUL
// among the bytes or at the needle's last byte found as a zero of their
// minimum.
inline pass::QuickMasks quick_neon(const uint8_t* p, const LineProbe& probe, const NeonProbe& v) {
  uint8x16_t marked = vdupq_n_u8(0), crs[4], lfs[4];
  for (unsigned q = 0; q < 4; ++q) {
    const uint8_t* at = p + 16 * q;
    const uint8x16_t x = vld1q_u8(at);
    const uint8x16_t y = vld1q_u8(at + 1);
    const uint8x16_t w = vld1q_u8(at + probe.last_at);
    const uint8x16_t rules = vorrq_u8(vceqzq_u8(vminq_u8(x, w)), vorrq_u8(vceqq_u8(x, v.ctrl_z), vceqq_u8(x, v.stop)));
    const uint8x16_t probed = vandq_u8(vceqq_u8(x, v.first), vandq_u8(vceqq_u8(y, v.second), vceqq_u8(w, v.last)));
    marked = vorrq_u8(marked, vorrq_u8(rules, probed));
    crs[q] = vceqq_u8(x, v.cr);
    lfs[q] = vceqq_u8(x, v.lf);
  }
  return {vmaxvq_u8(marked) != 0, lane_bits(crs), lane_bits(lfs)};
}

// The places of the 16 at p where the two bytes after them, NULs not
// counting, may be the needle's second and third (pass::NulQuickMasks):
// the next byte is y1, or y2 where y1 is NUL.
inline uint8x16_t may_go_on(const uint8_t* p, const NeonProbe& v) {
  const uint8x16_t y1 = vld1q_u8(p + 1), y2 = vld1q_u8(p + 2), y3 = vld1q_u8(p + 3), y4 = vld1q_u8(p + 4);
  const uint8x16_t z1 = vceqzq_u8(y1), z2 = vceqzq_u8(y2), z3 = vceqzq_u8(y3);
  const uint8x16_t next = vbslq_u8(z1, y2, y1);
  const uint8x16_t after = vbslq_u8(z1, vbslq_u8(z3, y4, y3), vbslq_u8(z2, y3, y2));
  const uint8x16_t second = vorrq_u8(vceqq_u8(next, v.second), vceqzq_u8(next));
  const uint8x16_t third =
      vorrq_u8(vorrq_u8(vceqq_u8(after, v.third), vceqzq_u8(after)), vorrq_u8(vandq_u8(z1, z2), v.any_third));
  return vandq_u8(second, third);
}

// A quick step among NULs (pass::NulQuickMasks).
inline pass::NulQuickMasks nul_quick_neon(const uint8_t* p, const LineProbe& probe, const NeonProbe& v) {
  uint8x16_t nuls = vdupq_n_u8(0), rare = vdupq_n_u8(0), heads[4], crs[4], lfs[4];
  for (unsigned q = 0; q < 4; ++q) {
    const uint8_t* at = p + 16 * q;
    const uint8x16_t x = vld1q_u8(at);
    const uint8x16_t w = vld1q_u8(at + probe.last_at);
    nuls = vorrq_u8(nuls, vceqzq_u8(vminq_u8(x, w)));
    rare = vorrq_u8(rare, vorrq_u8(vceqq_u8(x, v.ctrl_z), vceqq_u8(x, v.stop)));
    heads[q] = vandq_u8(vceqq_u8(x, v.first), may_go_on(at, v));
    crs[q] = vceqq_u8(x, v.cr);
    lfs[q] = vceqq_u8(x, v.lf);
  }
  return {vmaxvq_u8(nuls) != 0, vmaxvq_u8(rare) != 0, lane_bits(heads), lane_bits(crs), lane_bits(lfs)};
}

inline uint64_t nuls_neon(const uint8_t* p) {
  const uint8x16_t nuls[4] = {vceqzq_u8(vld1q_u8(p)), vceqzq_u8(vld1q_u8(p + 16)), vceqzq_u8(vld1q_u8(p + 32)),
                              vceqzq_u8(vld1q_u8(p + 48))};
  return lane_bits(nuls);
}

// --- the kernel of pass_steps.h ---

struct NeonKernel {
  const LineProbe& probe;
  NeonProbe v;
  Masks masks(const uint8_t* p) const { return masks_neon(p, probe, v); }
  uint64_t probes(const uint8_t* p) const { return probes_neon(p, probe, v); }
  pass::QuickMasks quick(const uint8_t* p) const { return quick_neon(p, probe, v); }
  pass::NulQuickMasks quick_with_nuls(const uint8_t* p) const { return nul_quick_neon(p, probe, v); }
  uint64_t nuls(const uint8_t* p) const { return nuls_neon(p); }
  unsigned drop_nuls(const uint8_t* p, uint8_t* out) const { return pass::drop_nuls_neon(p, ~nuls(p), out); }
  __attribute__((noinline)) bool holds(const uint8_t* p) const { return pass::step_holds(p, probe, *this); }
  __attribute__((noinline)) pass::QuickEnd nul_steps(const uint8_t* data, size_t size, size_t& at, int64_t room,
                                                     pass::QuickTrack& q, pass::LineEnds& alone,
                                                     pass::StepText& text) const {
    return pass::quick_steps<true>(data, size, at, probe, room, q, alone, *this, text);
  }
};

// --- the way ---

size_t lines_neon(const uint8_t* data, size_t size, size_t from, const LineProbe& probe, size_t longest,
                  LineTrack& track) {
  return pass::lines_in_steps(data, size, from, probe, longest, track, NeonKernel{probe, neon_probe(probe)});
}

size_t plain_neon(const uint8_t* data, size_t size, size_t from, uint8_t stop, size_t shorter_than) {
  const LineProbe probe = pass::plain_probe(stop);
  return pass::plain_in_steps(data, size, from, shorter_than, pass::filler_for(probe),
                              NeonKernel{probe, neon_probe(probe)});
}

bool always() { return true; }

}  // namespace

constinit const ScanWay kNeon{"neon", always, find_neon, lines_neon, plain_neon};

}  // namespace verider::kernels

#endif
