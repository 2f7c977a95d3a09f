// Every way of scanning against a byte-by-byte look, at every length and
// alignment that the vector steps and their overlapping last steps meet.

#include "lines/byte_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "every_way.h"
#include "lines/scan_ways.h"

namespace verider {
namespace {

class ByteScan : public testing::EveryWay {};

TEST_P(ByteScan, FindsWhatALookAtEachByteFinds) {
  std::mt19937 random(7);
  std::vector<uint8_t> data(1200);
  const ByteSet set{0x00, 0x1A, 0xC0};
  const ByteSet one{0x1A};
  for (const uint32_t spread : {4u, 64u, 1000u}) {
    // Bytes of the set every few bytes, now and then, or almost never,
    // among CRs and LFs.
    for (size_t i = 0; i < data.size(); ++i) {
      const uint32_t pick = random() % spread;
      data[i] = pick == 0 ? 0xC0 : pick == 1 ? 0x0D : pick == 2 ? 0x0A : pick == 3 ? 0x00 : static_cast<uint8_t>('a');
      if (i % 23 == 21) data[i] = 0x0D;
      if (i % 23 == 22 && random() % 50 != 0) data[i] = 0x0A;
    }
    for (size_t start = 0; start < 70; start += 3) {
      for (size_t size = 0; size <= 600 && start + size <= data.size(); ++size) {
        const uint8_t* at = data.data() + start;
        size_t first = size;
        size_t first_one = size;
        for (size_t i = 0; i < size; ++i) {
          const bool in_set = at[i] == 0x00 || at[i] == 0x1A || at[i] == 0xC0;
          if (in_set && first == size) first = i;
          if (at[i] == 0x1A && first_one == size) first_one = i;
        }
        ASSERT_EQ(way_in_use().find_any(at, size, set), first) << start << " " << size;
        ASSERT_EQ(way_in_use().find_any(at, size, one), first_one) << start << " " << size;
      }
    }
  }
}

VERIDER_FOR_EVERY_WAY(ByteScan);

}  // namespace
}  // namespace verider
