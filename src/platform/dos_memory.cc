/*
 * Hands out segments from a counter that only moves forward: free() drops a block's bytes but
 * leaves the counter, so freed paragraphs are not handed out again.
 */
#include "platform/dos_memory.h"

#include <new>

namespace verider {

namespace {

constexpr size_t kParagraph = 16;

}  // namespace

DosResult<uint16_t> DosMemory::allocate(uint16_t paragraphs) {
  // Added in 32 bits so that the sum cannot wrap: F000h + 2000h gives 11000h and fails.
  const uint32_t end = uint32_t{next_segment_} + paragraphs;
  if (end > 0xFFFF) return dos_failure(dos_error::kNotEnoughMemory);
  try {
    blocks_[next_segment_].resize(size_t{paragraphs} * kParagraph);
  } catch (const std::bad_alloc&) {
    // operator[] has already inserted an empty block, which block_count() would go on counting.
    blocks_.erase(next_segment_);
    return dos_failure(dos_error::kNotEnoughMemory);
  }
  const uint16_t segment = next_segment_;
  next_segment_ = static_cast<uint16_t>(end);
  return segment;
}

DosResult<void> DosMemory::free(uint16_t segment) {
  if (blocks_.erase(segment) == 0) return dos_failure(dos_error::kInvalidBlock);
  return {};
}

std::span<uint8_t> DosMemory::block(uint16_t segment) {
  const auto found = blocks_.find(segment);
  if (found == blocks_.end()) return {};
  return found->second;
}

}  // namespace verider
