// DOS memory as the host layer and the simulated machine keep it.

#include "platform/dos_memory.h"

#include <gtest/gtest.h>

namespace verider {
namespace {

TEST(DosMemory, BlocksAreAllocatedUsedAndFreed) {
  DosMemory memory;
  const DosResult<uint16_t> first = memory.allocate(16);
  const DosResult<uint16_t> second = memory.allocate(1);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value(), DosMemory::kFirstSegment);
  EXPECT_EQ(second.value(), first.value() + 16);
  EXPECT_EQ(memory.block_count(), 2u);
  ASSERT_EQ(memory.block(first.value()).size(), 256u);
  EXPECT_EQ(memory.block(first.value())[0], 0);
  memory.block(first.value())[255] = 0xC0;
  EXPECT_EQ(memory.block(first.value())[255], 0xC0);
  EXPECT_TRUE(memory.free(first.value()).ok());
  EXPECT_TRUE(memory.block(first.value()).empty());
  EXPECT_EQ(memory.free(first.value()).failure(), dos_failure(dos_error::kInvalidBlock));
  EXPECT_EQ(memory.free(0x1234).failure(), dos_failure(dos_error::kInvalidBlock));
  EXPECT_EQ(memory.block_count(), 1u);
  // No block reaches past segment FFFFh; a refused one takes no segment.
  EXPECT_EQ(memory.allocate(0xFFFF).failure(), dos_failure(dos_error::kNotEnoughMemory));
  const DosResult<uint16_t> third = memory.allocate(2);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third.value(), second.value() + 1);
}

}  // namespace
}  // namespace verider
