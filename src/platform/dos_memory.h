#pragma once
// DOS memory (INT 21h functions 48h and 49h) as the host layer and the
// simulated machine keep it: blocks of paragraphs by segment.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "platform/dos_result.h"

namespace verider {

class DosMemory {
 public:
  /// A block of `paragraphs` x 16 zero bytes at the segment after the block
  /// handed out last, the first at 2000h; gives its segment. Fails with 8
  /// (not enough memory) for a block that would reach past segment FFFFh, or
  /// one the host has no memory for.
  DosResult<uint16_t> allocate(uint16_t paragraphs);
  /// Gives a block back. Fails with 9 for a segment that is no allocated block.
  DosResult<void> free(uint16_t segment);
  /// The bytes of an allocated block; empty for a segment that is none.
  std::span<uint8_t> block(uint16_t segment);
  /// Blocks allocated and not given back.
  size_t block_count() const { return blocks_.size(); }

  static constexpr uint16_t kFirstSegment = 0x2000;

 private:
  std::map<uint16_t, std::vector<uint8_t>> blocks_;
  uint16_t next_segment_ = kFirstSegment;
};

}  // namespace verider
