#pragma once
// What the ways of scanning share (inside src/lines only): the step of the
// line track and of the plain lines over the masks of 64 bytes, and the two
// passes written over an abstract "masks of 64 readable bytes", which each
// vector way gives with the compares of its processor.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lines/byte_scan.h"
#include "lines/line_pass.h"

namespace verider::pass {

inline uint64_t low_bits(size_t count) { return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1; }

/// Moves `track` over the line ends of one step of `count` (1 to 64) bytes
/// at `at` given the masks of its CRs and LFs (bit i for byte at + i).
/// False, with `track` left as it was, when a line ending in the step or
/// going on past it has grown past `longest`.
[[gnu::always_inline]] inline bool track_step(uint64_t crs, uint64_t lfs, size_t at, unsigned count, size_t longest,
                                              LineTrack& track) {
  const LineMasks masks = line_masks(crs, lfs, track.state);
  const auto base = static_cast<int64_t>(at);
  const auto most = static_cast<int64_t>(longest);
  int64_t start = track.start;
  if ((masks.swallowed & 1) != 0 && start == base) start = base + 1;
  if (masks.ends != 0) {
    if (base + std::countr_zero(masks.ends) - start > most) return false;
    const auto last = static_cast<unsigned>(63 - std::countl_zero(masks.ends));
    start = base + last + 1;
    if (last + 1 < count && ((masks.swallowed >> (last + 1)) & 1) != 0) ++start;
  } else if (base + count - start > most) {
    return false;
  }
  track.start = start;
  track.state = line_state_after(masks, lfs, count);
  return true;
}

/// What a pass over plain lines keeps from step to step.
struct PlainTrack {
  size_t line_start;
  bool cr_before = false;
};

/// One step of a pass over plain lines; false where the plain lines end,
/// at t.line_start. In plain lines every CR has its LF right after it and
/// every LF its CR right before it: there the line rule ends a line at each
/// CR and swallows each LF, so that a LF with no CR before it, or a CR with
/// no LF after it, is where they end.
[[gnu::always_inline]] inline bool plain_step(uint64_t crs, uint64_t lfs, uint64_t rare, size_t at, unsigned count,
                                              size_t limit, PlainTrack& t) {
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

/// The masks of a step: its CRs, LFs, NULs, Ctrl-Zs and stop bytes (rare),
/// the places where the needle's probes match (firsts), and the NULs among
/// the bytes and among those the needle's probes reach.
struct Masks {
  uint64_t crs = 0, lfs = 0, nuls = 0, rare = 0, firsts = 0;
  uint64_t nuls_near = 0;
};

/// The masks of the `count` bytes at p, looked at one by one; `firsts`
/// marks every first byte of the needle.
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

/// A step whose compares would reach past the data is looked at in a copy,
/// filled up with a byte that matches nothing looked for.
struct Padded {
  alignas(64) uint8_t bytes[3 * kPassStep];
};

inline const uint8_t* padded(Padded& pad, const uint8_t* p, size_t count, uint8_t filler) {
  std::memset(pad.bytes, filler, sizeof pad.bytes);
  std::memcpy(pad.bytes, p, count);
  return pad.bytes;
}

/// A byte that no probe, no line end and no rule byte is.
inline uint8_t filler_for(const LineProbe& probe) {
  for (uint8_t b = 0x21;; ++b) {
    if (b != probe.first && b != probe.second && b != probe.middle && b != probe.last && b != probe.stop) return b;
  }
}

/// A probe for the plain lines, which look for the stop byte alone.
inline LineProbe plain_probe(uint8_t stop) { return LineProbe("\x01\x01", stop); }

/// ScanWay::pass_lines with `masks_of(p)` giving the masks of the 64 bytes
/// at p, which must be readable for 64 + probe.last_at bytes, with `firsts`
/// only where the whole needle's probes match. A step holding a NUL near the
/// needle's probes is looked at closely, and so is a first byte whose probes
/// would reach past the data.
template <class MasksOf>
[[gnu::always_inline]] inline size_t lines_in_steps(const uint8_t* data, size_t size, size_t from,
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

/// ScanWay::pass_plain with `masks_of` as for lines_in_steps, made for
/// plain_probe(stop); `limit` is `shorter_than`: a line of n bytes before
/// its CR LF has its LF n + 1 bytes after its start.
template <class MasksOf>
[[gnu::always_inline]] inline size_t plain_in_steps(const uint8_t* data, size_t size, size_t from, size_t limit,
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

/// The ways' find_any over what is left after their vector blocks, and
/// the byte-by-byte way's whole search.
inline size_t find_bytewise(const uint8_t* data, size_t size, const ByteSet& set) {
  for (size_t i = 0; i < size; ++i) {
    if (set.contains(data[i])) return i;
  }
  return size;
}

}  // namespace verider::pass
