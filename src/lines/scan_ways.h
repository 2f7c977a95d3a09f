#pragma once
// The ways of scanning: for each kind of processor the kernels written for
// it, and the one way that the scans of this process take, chosen once by
// asking the processor. Every way gives the same results; they differ only
// in speed, and in the steps holding nothing looked for at which a pass
// stops too.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "lines/byte_scan.h"
#include "lines/line_pass.h"

namespace verider {

struct ScanWay {
  /// "bytewise", "sse2", "ssse3", "avx2", "avx512" (with VBMI2) or "neon".
  std::string_view name;
  /// Whether this processor can run the way.
  bool (*offered)();

  /// The index of the first byte of data[0, size) that is in `set`, or `size`.
  size_t (*find_any)(const uint8_t* data, size_t size, const ByteSet& set);

  /// Passes over data[from, size) a step of 64 bytes at a time, keeping
  /// `track`, while a step holds no place where the needle may begin, no
  /// stop byte, no Ctrl-Z, and no line whose bytes (NULs counted) grow past
  /// `longest` (at least 64); where a step holds NULs near the needle's
  /// first byte and the way cannot drop them, or where the needle would run
  /// past `size`, the step counts as holding the needle. Returns the offset
  /// of the first step that holds any of these, with `track` at its start,
  /// or `size`, with `track` at the end. A step that holds none may be
  /// returned too.
  size_t (*pass_lines)(const uint8_t* data, size_t size, size_t from, const LineProbe& probe, size_t longest,
                       LineTrack& track);

  /// The end of the whole lines at the start of data[from, size) that need
  /// no rule of their own: each ends in CR LF, holds no other CR or LF, no
  /// NUL, no Ctrl-Z and no `stop`, and has fewer than `shorter_than` bytes
  /// before its CR LF (at least 64). `from` when the first line is not such
  /// a line.
  size_t (*pass_plain)(const uint8_t* data, size_t size, size_t from, uint8_t stop, size_t shorter_than);
};

/// Every way built for this kind of processor, the byte-by-byte way first,
/// the fastest last, whether this processor offers it or not.
std::span<const ScanWay* const> built_ways();

/// The way the scans of this process take: the fastest this processor
/// offers, unless use_way() has named another.
const ScanWay& way_in_use();

/// From now on the scans of this process take `way`, which the processor
/// must offer: how the tests and the bench run each way in turn. A scan
/// already begun keeps the way it began with.
void use_way(const ScanWay& way);

}  // namespace verider
