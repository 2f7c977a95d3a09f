#pragma once
// The line rule, written once: what each data byte of a file is to its line.
// A CR ends a line unless a LF kept in the line stands right before it; a LF
// right after a CR that ended a line is swallowed; a NUL is dropped; every
// other byte is kept. (The data of a file ends at its first Ctrl-Z before
// any byte reaches the rule; on a character device Ctrl-Z is kept.)
//
// The rule is one step over a byte, line_step() (or its parts, where only
// the line ends matter), which the line input, the exact path of the line
// scan and the byte-by-byte way take, and the same step over up to 64 bytes
// at once, line_masks(), which the vector ways take on the masks of the CRs
// and LFs they compare out of a block. One example, bit i of a mask for
// byte i, starting after a byte with no rule:
//
//   byte        0  1  2  3  4  5  6  7  8  9 10 11 12
//   bytes       a \r \n \n \r  b \r \r \n \r \n \n \r
//   crs         .  1  .  .  1  .  1  1  .  1  .  .  1
//   lfs         .  .  1  1  .  .  .  .  1  .  1  1  .
//   lf before   .  .  .  1  1  .  .  .  .  1  .  1  1   lfs << 1
//   open        .  .  .  .  1  .  .  .  .  1  .  .  1   crs & lf before: decided one at a time
//   ends        .  1  .  .  .  .  1  1  .  1  .  .  .   the other CRs, and each open one whose LF
//                                                       was swallowed: 9 (CR 7 ends), not 4, 12
//   swallowed   .  .  1  .  .  .  .  .  1  .  1  .  .   lfs & (ends << 1)
//   kept lfs    .  .  .  1  .  .  .  .  .  .  .  1  .   lfs & ~swallowed
//
// The lines: "a" (CR 1), LF CR "b" (CR 6), "" (CR 7), "" (CR 9), and LF CR
// going on. An open CR is decided by the CR two bytes before it: its LF is
// swallowed exactly when that CR ended a line. Along CR LF CR LF ... every
// CR therefore fares as the first; such runs are rare in reports, so the
// open CRs are taken one at a time.

#include <bit>
#include <cstdint>

#include "lines/line_bytes.h"

namespace verider {

/// What the rule keeps of the byte before the next one.
struct LineState {
  /// It is a CR that ended a line: a LF now is swallowed.
  bool ending_cr = false;
  /// It is a LF kept in the line: a CR now belongs to the line.
  bool kept_lf = false;
  /// It is a LF, kept or swallowed.
  bool any_lf = false;
  friend bool operator==(const LineState&, const LineState&) = default;
};

/// What a data byte is to its line.
enum class LineRole : uint8_t { kept, dropped, ends_line, swallowed };

/// Whether `byte`, after a byte that left `before`, ends a line.
constexpr bool line_ends_at(LineState before, uint8_t byte) { return byte == kCr && !before.kept_lf; }

/// Whether it is a LF swallowed after the CR that ended a line.
constexpr bool line_swallows(LineState before, uint8_t byte) { return byte == kLf && before.ending_cr; }

/// Moves `state` past `byte`.
constexpr void line_advance(LineState& state, uint8_t byte) {
  const bool ends = line_ends_at(state, byte);
  state.kept_lf = byte == kLf && !state.ending_cr;
  state.ending_cr = ends;
  state.any_lf = byte == kLf;
}

/// The role of `byte` after a byte that left `before`.
constexpr LineRole line_role(LineState before, uint8_t byte) {
  if (line_swallows(before, byte)) return LineRole::swallowed;
  if (line_ends_at(before, byte)) return LineRole::ends_line;
  return byte == kNul ? LineRole::dropped : LineRole::kept;
}

/// One step of the rule: the role of `byte`, with `state` moved past it.
constexpr LineRole line_step(LineState& state, uint8_t byte) {
  const LineRole role = line_role(state, byte);
  line_advance(state, byte);
  return role;
}

/// The roles of the CRs and LFs of a block, bit i for its byte i.
struct LineMasks {
  uint64_t ends = 0;       // CRs that end a line
  uint64_t swallowed = 0;  // LFs swallowed after them
};

/// line_step over a block of up to 64 bytes at once, given the masks of its
/// CRs and LFs and the state before its first byte (the table above).
[[gnu::always_inline]] inline LineMasks line_masks(uint64_t crs, uint64_t lfs, LineState before) {
  uint64_t open = crs & ((lfs << 1) | uint64_t{before.any_lf});
  uint64_t ends = crs & ~open;
  while (open != 0) {
    const auto i = static_cast<unsigned>(std::countr_zero(open));
    open &= open - 1;
    const bool lf_kept = i == 0 ? before.kept_lf : !(i >= 2 ? ((ends >> (i - 2)) & 1) != 0 : before.ending_cr);
    if (!lf_kept) ends |= uint64_t{1} << i;
  }
  return {ends, lfs & ((ends << 1) | uint64_t{before.ending_cr})};
}

/// The state after the `count`th byte (1 to 64) of a block of these masks.
[[gnu::always_inline]] inline LineState line_state_after(const LineMasks& masks, uint64_t lfs, unsigned count) {
  const unsigned last = count - 1;
  return {((masks.ends >> last) & 1) != 0, (((lfs & ~masks.swallowed) >> last) & 1) != 0, ((lfs >> last) & 1) != 0};
}

}  // namespace verider
