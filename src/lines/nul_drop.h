#pragma once
// Dropping the NULs of a step (inside src/lines only). NULs are no part of a
// line, so in a step that holds them the needle's bytes may stand apart;
// the vector ways look for it in the step's bytes with the NULs dropped, the
// text of the step, as they look for it in a step without NULs.
//
// Eight bytes at a time: the mask of which of them are kept picks a row of
// a table that names, in order, the places of the kept ones, and a byte
// shuffle (pshufb, tbl) moves them to the front; the eight bytes are stored
// where the text so far ends, which then moves on by the count of the kept
// ones. One group of eight, bytes from the right:
//
//   place        7  6  5  4  3  2  1  0
//   bytes        Y  .  R  .  .  A  .  M      . NUL
//   kept         1  0  1  0  0  1  0  1      the row for 10100101b
//   row          -  -  -  -  7  5  2  0      - gives 0 (0x80)
//   shuffled     0  0  0  0  Y  R  A  M      4 kept: the next group's
//                                            bytes are stored from its 4th on

#include <cstddef>
#include <cstdint>

#include "lines/line_bytes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace verider::pass {

struct NulDropTable {
  /// For each mask of kept bytes in a group of eight: their places, in
  /// order, then 0x80, which a shuffle of either kind gives as 0.
  uint8_t places[256][8];
  /// How many bytes the mask keeps.
  uint8_t kept[256];
};

constexpr NulDropTable make_nul_drop_table() {
  NulDropTable table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned kept = 0;
    for (unsigned place = 0; place < 8; ++place) {
      if ((mask >> place) & 1) table.places[mask][kept++] = static_cast<uint8_t>(place);
    }
    table.kept[mask] = static_cast<uint8_t>(kept);
    for (unsigned rest = kept; rest < 8; ++rest) table.places[mask][rest] = 0x80;
  }
  return table;
}

inline constexpr NulDropTable kNulDrop = make_nul_drop_table();

/// The room that dropping the NULs of 64 bytes takes at its output: a group
/// stores all eight bytes, of which only the kept count.
inline constexpr size_t kDropRoom = 64 + 8;

/// The 64 bytes at p with their NULs dropped, written from `out` on (room
/// for kDropRoom bytes); returns how many there are. `kept` marks the bytes
/// that are not NUL (bit i for byte p[i]). One byte at a time: the byte is
/// stored whatever it is, and the place moves on only past a kept one.
inline unsigned drop_nuls_bytewise(const uint8_t* p, uint64_t kept, uint8_t* out) {
  unsigned count = 0;
  for (unsigned i = 0; i < 64; ++i) {
    out[count] = p[i];
    count += static_cast<unsigned>((kept >> i) & 1);
  }
  return count;
}

#if defined(__x86_64__)
/// drop_nuls_bytewise with SSSE3's byte shuffle, eight bytes at a time.
__attribute__((target("ssse3"), always_inline)) inline unsigned drop_nuls_ssse3(const uint8_t* p, uint64_t kept,
                                                                                uint8_t* out) {
  unsigned count = 0;
  for (unsigned group = 0; group < 8; ++group) {
    const auto mask = static_cast<uint8_t>(kept >> (8 * group));
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * group));
    const __m128i places = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kNulDrop.places[mask]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + count), _mm_shuffle_epi8(bytes, places));
    count += kNulDrop.kept[mask];
  }
  return count;
}
#endif

#if defined(__aarch64__)
/// drop_nuls_bytewise with Advanced SIMD's table lookup, eight bytes at a time.
inline unsigned drop_nuls_neon(const uint8_t* p, uint64_t kept, uint8_t* out) {
  unsigned count = 0;
  for (unsigned group = 0; group < 8; ++group) {
    const auto mask = static_cast<uint8_t>(kept >> (8 * group));
    vst1_u8(out + count, vtbl1_u8(vld1_u8(p + 8 * group), vld1_u8(kNulDrop.places[mask])));
    count += kNulDrop.kept[mask];
  }
  return count;
}
#endif

}  // namespace verider::pass
