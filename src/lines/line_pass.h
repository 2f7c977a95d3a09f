#pragma once
// Passing over report lines 64 bytes at a step: masks of the CRs and LFs of
// a step give the line ends by the line rules (a CR ends a line unless a LF
// kept in the line stands right before it; a LF right after a CR that ended
// a line is swallowed), and one test per step tells whether anything else
// in it needs a closer look. Only steps that do are looked at byte by byte.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace verider {

/// The bytes a pass takes at a step.
inline constexpr size_t kPassStep = 64;

/// The ways of passing over lines that this processor offers, the fastest
/// last. Each way keeps the contracts below; they differ only in the steps
/// holding nothing looked for at which they stop too. With AVX-512 (VBMI2)
/// a step holding NULs is looked at with them dropped, the needle compared
/// whole where its probes find it.
enum class PassWay { bytewise, sse2, avx2, avx512 };
std::vector<PassWay> pass_ways();

/// Where the line structure stands at a place in a stretch of bytes.
struct LineTrack {
  /// The stretch's offset at which the current line starts; negative when
  /// it began before the stretch, by as many bytes as it had there.
  int64_t start = 0;
  /// The byte before the place is a CR that ended a line (a LF at the place
  /// is swallowed), a LF kept in a line (a CR at the place is part of the
  /// line), any LF.
  bool ending_cr = false;
  bool kept_lf = false;
  bool any_lf = false;
};

/// The bytes looked for in a pass: a needle (2 to 64 bytes, none of them
/// CR, LF, NUL or Ctrl-Z), probed by its first, second, middle and last
/// bytes standing at their distances, NULs between them not counting; the
/// stop byte; Ctrl-Z.
struct LineProbe {
  LineProbe(std::string_view needle, uint8_t stop);
  std::string_view needle;
  uint8_t first, second, middle, last;
  unsigned middle_at, last_at;
  uint8_t stop;
};

/// Passes over data[from, size) a step of 64 bytes at a time, keeping
/// `track`, while a step holds no place where the needle may begin, no stop
/// byte, no Ctrl-Z, and no line whose bytes (NULs counted) grow past
/// `longest` (at least 64); where a step holds NULs near the needle's first byte and the
/// way cannot drop them, or where the needle would run past `size`, the
/// step counts as holding the needle. Returns the offset of the first step
/// that holds any of these, with `track` at its start, or `size`, with
/// `track` at the end. A step that holds none may be returned too.
size_t pass_lines(const uint8_t* data, size_t size, size_t from, const LineProbe& probe, size_t longest,
                  LineTrack& track, PassWay way);

/// The end of the whole lines at the start of data[from, size) that need no
/// rule of their own: each ends in CR LF, holds no other CR or LF, no NUL,
/// no Ctrl-Z and no `stop`, and has fewer than `shorter_than` bytes before
/// its CR LF (at least 64). `from` when the first line is not such a line.
size_t pass_plain(const uint8_t* data, size_t size, size_t from, uint8_t stop, size_t shorter_than, PassWay way);

}  // namespace verider
