// Every way of scanning against a byte-by-byte look, at every length and
// alignment that the vector steps and their overlapping last steps meet.

#include "files/byte_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace verider {
namespace {

// Compares find_any and mark_blocks, for each entry of scan_ways(), with answers worked out by a
// plain loop over the same random bytes. The buffer is refilled for each way and each density of
// hits, then scanned from many starts and at every length up to the limit. way_name only labels
// the trace of a failing run.
std::string way_name(ScanWay way) {
  switch (way) {
    case ScanWay::bytewise: return "bytewise";
    case ScanWay::sse2: return "sse2";
    case ScanWay::avx2: return "avx2";
  }
  return "?";
}

TEST(ByteScan, EveryWayFindsAndMarksWhatALookAtEachByteFinds) {
  // The fixed seed makes a failure repeat; the generator runs on between ways, so each gets
  // different data.
  std::mt19937 random(7);
  std::vector<uint8_t> data(1200);
  const ByteSet set{0x00, 0x1A, 0xC0};
  const ByteSet one{0x1A};
  for (const ScanWay way : scan_ways()) {
    SCOPED_TRACE(way_name(way));
    for (const uint32_t spread : {4u, 64u, 1000u}) {
      // Hits every few bytes, now and then, or almost never.
      for (auto& byte : data) {
        const uint32_t pick = random() % spread;
        byte = pick == 0 ? 0xC0 : pick == 1 ? 0x0D : pick == 2 ? 0x0A : pick == 3 ? 0x00 : static_cast<uint8_t>('a');
      }
      // Steps of 3 over 24 starts reach every alignment modulo 16, wherever the buffer begins.
      for (size_t start = 0; start < 70; start += 3) {
        for (size_t size = 0; size <= kMarkedBytes && start + size <= data.size(); ++size) {
          const uint8_t* at = data.data() + start;
          // A result equal to size means no hit, so an empty range expects 0.
          size_t first = size;
          size_t first_one = size;
          std::vector<BlockMarks> expected((size + 63) / 64, BlockMarks{0, 0, 0});
          for (size_t i = 0; i < size; ++i) {
            if ((at[i] == 0x00 || at[i] == 0x1A || at[i] == 0xC0) && first == size) first = i;
            if (at[i] == 0x1A && first_one == size) first_one = i;
            // Byte 70 is bit 6 of block 1.
            const uint64_t bit = uint64_t{1} << (i % 64);
            if (at[i] == 0x00 || at[i] == 0x1A || at[i] == 0xC0) expected[i / 64].in_set |= bit;
            if (at[i] == 0x0D) expected[i / 64].cr |= bit;
            if (at[i] == 0x0A) expected[i / 64].lf |= bit;
          }
          ASSERT_EQ(find_any(at, size, set, way), first) << start << " " << size;
          ASSERT_EQ(find_any(at, size, one, way), first_one) << start << " " << size;
          std::vector<BlockMarks> marks(expected.size());
          mark_blocks(at, size, set, marks.data(), way);
          for (size_t b = 0; b < marks.size(); ++b) {
            // Whole words are compared, so bits beyond size in the last block must be clear.
            ASSERT_EQ(marks[b].in_set, expected[b].in_set) << start << " " << size << " block " << b;
            ASSERT_EQ(marks[b].cr, expected[b].cr) << start << " " << size << " block " << b;
            ASSERT_EQ(marks[b].lf, expected[b].lf) << start << " " << size << " block " << b;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace verider
