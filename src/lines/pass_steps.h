#pragma once
// What the ways of scanning share (inside src/lines only): the step of the
// line track and of the plain lines over the masks of 64 bytes, the quick
// steps that pass most steps, and the two passes, written over a kernel
// (the masks and tests of 64 readable bytes and the dropping of their
// NULs), which each vector way gives with the instructions of its
// processor.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lines/byte_scan.h"
#include "lines/line_pass.h"
#include "lines/nul_drop.h"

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

// --- quick steps ---
//
// Most steps hold nothing but plain line ends: no byte with a rule of its
// own, no place where the needle may begin, and no CR right after a LF kept
// in a line. There every CR ends a line (a CR is kept only right after a
// kept LF), a LF right after a CR is swallowed and every other LF is kept,
// so the line track after a run of such steps follows from the last CR
// alone: quick steps keep only the last step holding a CR, and the track is
// settled from it where they end. One example, as in line_rule.h:
//
//   byte        0  1  2  3  4  5  6  7  8  9
//   bytes       a \r \n \r \n  b \n  c \r  d
//   crs         .  1  .  1  .  .  .  .  1  .
//   lfs         .  .  1  .  1  .  1  .  .  .
//   after lf    .  .  .  1  .  .  .  .  .  .   crs & (lfs << 1)
//   crs << 2    .  .  .  1  .  1  .  .  .  .
//   after kept  .  .  .  .  .  .  .  .  .  .   after lf & ~(crs << 2): the LF
//                                               at 2 came after a CR, swallowed
//
// Every CR ends a line; the LFs at 2 and 4 are swallowed, the one at 6 is
// kept. The line goes on from 9, after the last CR (8), or from one byte
// further where a LF follows it. A step with a CR right after a kept LF is
// tracked alone.

/// The line structure as quick steps keep it: only the last step that holds
/// a CR, and whether the byte before the next step is a LF.
struct QuickTrack {
  int64_t last_at;  // that step, or where the line began before any
  uint64_t last_crs = 0;
  bool lf_before = false;
};

/// The QuickTrack where quick steps begin, at a track `t`.
inline QuickTrack quick_from(const LineTrack& t) { return {t.start, 0, t.state.any_lf}; }

/// Tracks a quick step of these CRs and LFs at `at`; false, with nothing
/// kept, when the step must be tracked alone: a CR after a kept LF, or a
/// line that may grow past `room` + 64 bytes.
[[gnu::always_inline]] inline bool quick_track(uint64_t crs, uint64_t lfs, size_t at, int64_t room, QuickTrack& q) {
  // A CR right after a LF, unless a CR stands right before that LF, as in
  // CR LF CR LF; in the first two bytes every LF before a CR counts as
  // kept. The second test only where the first finds one, so that steps
  // without one take no more: made one, it took the lower-case report from
  // 0.0547 s to 0.0576 s; made apart, a report with an empty line in every
  // four takes 0.0512 s where tracking such steps alone took 0.0657 s.
  const uint64_t after_lf = crs & ((lfs << 1) | uint64_t{q.lf_before});
  if ((after_lf != 0 && (after_lf & ~(crs << 2)) != 0) || static_cast<int64_t>(at) - q.last_at > room) return false;
  q.lf_before = (lfs >> 63) != 0;
  // Whether a step holds a CR follows the lengths of the lines, which a
  // branch predictor cannot learn: a select, not a branch. GCC 12 makes a
  // plain `if` or `?:` a branch here, and the capitals report took 0.0587 s
  // with it against 0.0508 s.
  const uint64_t keep = uint64_t{0} - uint64_t{crs != 0};
  q.last_at = static_cast<int64_t>((static_cast<uint64_t>(at) & keep) | (static_cast<uint64_t>(q.last_at) & ~keep));
  q.last_crs = crs | (q.last_crs & ~keep);
  return true;
}

/// The LineTrack at `at` after quick steps from `first`, `t` being the one
/// at `first`.
inline void settle_quick(const uint8_t* data, size_t first, size_t at, const QuickTrack& q, LineTrack& t) {
  if (at == first) return;
  if (q.last_crs != 0) {
    const auto last = static_cast<size_t>(q.last_at) + static_cast<size_t>(63 - std::countl_zero(q.last_crs));
    t.state.ending_cr = last + 1 == at;
    t.start = static_cast<int64_t>(last + 1) + (!t.state.ending_cr && data[last + 1] == kLf ? 1 : 0);
  } else {
    // The line goes on; a LF swallowed at the first step's start is no part of it.
    if (t.state.ending_cr && data[first] == kLf) t.start = static_cast<int64_t>(first) + 1;
    t.state.ending_cr = false;
  }
  // Every CR of the quick steps ended a line, and swallowed a LF after it.
  t.state.any_lf = data[at - 1] == kLf;
  t.state.kept_lf = t.state.any_lf && data[at - 2] != kCr;
}

/// What a quick step tells of its 64 bytes: whether anything but plain
/// line ends may stand in them (a NUL, Ctrl-Z or the stop byte among them,
/// a NUL where the needle's last byte reaches, the needle's first, second
/// and last bytes at their distances), and the masks of its CRs and LFs.
/// The second byte rather than the middle one: on capitals with a
/// near-miss of the marker in every line ("S-U-M-M-A-R-Y" among them) the
/// AVX2 way took 0.0549 s with it against 0.0618 s, the others alike.
struct QuickMasks {
  bool marked;
  uint64_t crs, lfs;
};

/// What a quick step among NULs tells of its 64 bytes: whether a NUL stands
/// among them or where the needle's last byte reaches; whether Ctrl-Z or
/// the stop byte does; the masks of its CRs and LFs; and its heads, the
/// needle's first bytes where the two bytes after them, NULs not counting,
/// may be its second and third. The ways tell these from the bytes one to
/// four places on: the byte after a place, NULs not counting, is the next
/// one, or the one after when the next is NUL (a blend), and it is unknown,
/// which may be anything, after two NULs. With a NUL in every fourth byte:
///
///   place       0  1  2  3  4  5  6  7
///   bytes       S  .  _  U  .  _  M  .     . NUL, _ blank; the needle "S U M..."
///   next        _  _  U  _  _  M  ...      the byte at +1, or at +2 where +1 is NUL
///   after       U  U  _  M  M  ...         the byte after that one, so
///   heads       1  .  .  .  .  .  .  .     S, then _ and U
///
/// Only steps with heads are looked at with their NULs dropped.
struct NulQuickMasks {
  bool nuls, rare;
  uint64_t heads, crs, lfs;
};

/// Room for the text of a step and of the step after it, and for the
/// compares at its places, which reach 64 + 63 bytes on.
struct StepText {
  alignas(64) uint8_t bytes[2 * kDropRoom + 2 * kPassStep] = {};
};

/// Whether the needle may begin in the 64 bytes at p, NULs not counting:
/// where the probes of `kernel` find it in their text followed by that of
/// the next 64, and it stands whole there, or where a first byte's needle
/// would reach past that text. p must be readable for 128 bytes.
template <class Kernel>
[[gnu::always_inline]] inline bool text_may_hold_needle(const uint8_t* p, const LineProbe& probe,
                                                        const Kernel& kernel, StepText& text) {
  uint8_t* const bytes = text.bytes;
  const unsigned count = kernel.drop_nuls(p, bytes);
  const unsigned total = count + kernel.drop_nuls(p + kPassStep, bytes + count);
  const unsigned decided = total > probe.last_at ? total - probe.last_at : 0;
  for (uint64_t found = kernel.probes(bytes) & low_bits(std::min(count, decided)); found != 0; found &= found - 1) {
    const auto q = static_cast<unsigned>(std::countr_zero(found));
    if (std::memcmp(bytes + q, probe.needle.data(), probe.needle.size()) == 0) return true;
  }
  for (unsigned q = decided; q < count; ++q) {
    if (bytes[q] == probe.first) return true;
  }
  return false;
}

/// Whether a step that quick(p) marked, with no NUL near, holds anything
/// looked for: Ctrl-Z or the stop byte, or the whole needle where its
/// probes find it. p must be readable for 128 bytes.
template <class Kernel>
[[gnu::always_inline]] inline bool step_holds(const uint8_t* p, const LineProbe& probe, const Kernel& kernel) {
  const Masks m = kernel.masks(p);
  if (m.rare != 0) return true;
  for (uint64_t found = m.firsts; found != 0; found &= found - 1) {
    if (std::memcmp(p + std::countr_zero(found), probe.needle.data(), probe.needle.size()) == 0) return true;
  }
  return false;
}

/// The CRs and LFs of a step that must be tracked alone.
struct LineEnds {
  uint64_t crs = 0, lfs = 0;
};

/// How quick steps ended: at the end of the steps that may read 128 bytes;
/// at a step that may hold something looked for, or one to be tracked
/// alone; or to go on with NULs near, or without them.
enum class QuickEnd { end, holds, alone, nuls, no_nuls };

/// Quick steps from `position` while each holds nothing looked for and is
/// tracked quickly: without NULs near, or with them. Without them a step
/// that quick() marks is looked at by the kernel's holds(), made apart
/// from this loop so that the loop keeps its registers; with them, a step
/// with heads is looked at with its NULs dropped.
template <bool kWithNuls, class Kernel>
[[gnu::always_inline]] inline QuickEnd quick_steps(const uint8_t* data, size_t size, size_t& position,
                                                   const LineProbe& probe, int64_t room, QuickTrack& q,
                                                   LineEnds& alone, const Kernel& kernel, StepText& text) {
  // Local copies, which the compiler keeps in registers: through the
  // references it would load and store them at every step, since the data's
  // byte pointer may point into them.
  size_t at = position;
  QuickTrack k = q;
  QuickEnd ended = QuickEnd::end;
  for (; at + 2 * kPassStep <= size; at += kPassStep) {
    const uint8_t* const p = data + at;
    LineEnds ends;
    if constexpr (kWithNuls) {
      const NulQuickMasks s = kernel.quick_with_nuls(p);
      if (!s.nuls) {
        ended = QuickEnd::no_nuls;
        break;
      }
      if (s.rare || (s.heads != 0 && text_may_hold_needle(p, probe, kernel, text))) {
        ended = QuickEnd::holds;
        break;
      }
      ends = {s.crs, s.lfs};
    } else {
      const QuickMasks s = kernel.quick(p);
      if (s.marked) {
        if ((kernel.nuls(p) | kernel.nuls(p + probe.last_at)) != 0) {
          ended = QuickEnd::nuls;
          break;
        }
        if (kernel.holds(p)) {
          ended = QuickEnd::holds;
          break;
        }
      }
      ends = {s.crs, s.lfs};
    }
    if (!quick_track(ends.crs, ends.lfs, at, room, k)) {
      alone = ends;
      ended = QuickEnd::alone;
      break;
    }
  }
  position = at;
  q = k;
  return ended;
}

// --- the passes ---

/// ScanWay::pass_lines with the kernel of a way, which gives for p
/// readable for 64 + probe.last_at bytes: masks(p), the masks of the 64
/// bytes at p, with `firsts` only where the whole needle's probes match;
/// probes(p), those `firsts` alone; quick(p) and quick_with_nuls(p); for p
/// readable for 64 bytes nuls(p), the mask of their NULs, and
/// drop_nuls(p, out), which writes them with their NULs dropped from `out`
/// on (room for kDropRoom bytes) and returns their count; and, each made
/// apart, holds(p), step_holds() with the kernel, and nul_steps(...),
/// quick_steps<true>() with it.
///
/// Quick steps pass most steps; a step that must be tracked alone is given
/// to track_step(). The last steps, whose compares would reach past the
/// data, are looked at whole, and one holding NULs closely; so is a first
/// byte whose probes would reach past the data.
template <class Kernel>
[[gnu::always_inline]] inline size_t lines_in_steps(const uint8_t* data, size_t size, size_t from,
                                                    const LineProbe& probe, size_t longest, LineTrack& track,
                                                    const Kernel& kernel) {
  const auto room = static_cast<int64_t>(longest) - static_cast<int64_t>(kPassStep);
  // A local copy, kept in registers (as in quick_steps).
  LineTrack t = track;
  size_t at = from;
  StepText text;
  while (at + 2 * kPassStep <= size) {
    const size_t first = at;
    QuickTrack q = quick_from(t);
    LineEnds alone;
    QuickEnd ended = QuickEnd::no_nuls;
    do {
      ended = ended == QuickEnd::nuls ? kernel.nul_steps(data, size, at, room, q, alone, text)
                                      : quick_steps<false>(data, size, at, probe, room, q, alone, kernel, text);
    } while (ended == QuickEnd::nuls || ended == QuickEnd::no_nuls);
    settle_quick(data, first, at, q, t);
    if (ended == QuickEnd::holds) {
      track = t;
      return at;
    }
    if (ended == QuickEnd::end) break;
    if (!track_step(alone.crs, alone.lfs, at, kPassStep, longest, t)) {
      track = t;
      return at;
    }
    at += kPassStep;
  }
  const size_t reach = kPassStep + probe.last_at;
  for (; at + reach <= size; at += kPassStep) {
    const Masks m = kernel.masks(data + at);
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
    Masks m = kernel.masks(padded(pad, data + at, left, filler_for(probe)));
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

/// ScanWay::pass_plain with the masks of a kernel as for lines_in_steps,
/// made for plain_probe(stop); `limit` is `shorter_than`: a line of n bytes
/// before its CR LF has its LF n + 1 bytes after its start.
template <class Kernel>
[[gnu::always_inline]] inline size_t plain_in_steps(const uint8_t* data, size_t size, size_t from, size_t limit,
                                                    uint8_t filler, const Kernel& kernel) {
  PlainTrack t{from};
  size_t at = from;
  for (; at + 2 * kPassStep <= size; at += kPassStep) {
    const Masks m = kernel.masks(data + at);
    if (!plain_step(m.crs, m.lfs, m.rare | m.nuls, at, kPassStep, limit, t)) return t.line_start;
  }
  Padded pad;
  for (; at < size; at += kPassStep) {
    const size_t left = size - at;
    const auto count = static_cast<unsigned>(std::min(kPassStep, left));
    const Masks m = kernel.masks(padded(pad, data + at, left, filler));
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
