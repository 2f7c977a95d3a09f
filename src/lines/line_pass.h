#pragma once
// Passing over report lines 64 bytes at a step: the masks of the CRs and LFs
// of a step give its line ends by the line rule (line_masks()), and one test
// per step tells whether anything else in it needs a closer look. Only steps
// that do are looked at byte by byte. The kernels that do this for each kind
// of processor are the ways of scan_ways.h; this is what they share.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lines/line_rule.h"

namespace verider {

/// The bytes a pass takes at a step.
inline constexpr size_t kPassStep = 64;

/// Where the line structure stands at a place in a stretch of bytes.
struct LineTrack {
  /// The stretch's offset at which the current line starts; negative when
  /// it began before the stretch, by as many bytes as it had there.
  int64_t start = 0;
  /// The rule's state before the place.
  LineState state;
  friend bool operator==(const LineTrack&, const LineTrack&) = default;
};

/// The bytes looked for in a pass: a needle (2 to 64 bytes, none of them
/// CR, LF, NUL or Ctrl-Z), probed by its first, second, middle and last
/// bytes standing at their distances, NULs between them not counting; the
/// stop byte; Ctrl-Z.
struct LineProbe {
  LineProbe(std::string_view needle_bytes, uint8_t stop_byte)
      : needle(needle_bytes),
        first(static_cast<uint8_t>(needle_bytes.front())),
        second(static_cast<uint8_t>(needle_bytes[1])),
        middle(static_cast<uint8_t>(needle_bytes[(needle_bytes.size() - 1) / 2])),
        last(static_cast<uint8_t>(needle_bytes.back())),
        middle_at(static_cast<unsigned>((needle_bytes.size() - 1) / 2)),
        last_at(static_cast<unsigned>(needle_bytes.size() - 1)),
        stop(stop_byte) {}
  std::string_view needle;
  uint8_t first, second, middle, last;
  unsigned middle_at, last_at;
  uint8_t stop;
};

}  // namespace verider
