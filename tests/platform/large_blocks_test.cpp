// Aligned blocks: every size, zero included, gets a block aligned as asked
// that holds all its bytes, and a size whose rounding would wrap around is
// refused instead of yielding a small block.

#include "platform/large_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kHugePage = std::size_t{2} << 20;

bool aligned_to(const void* block, std::size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(block) % alignment == 0;
}

TEST(AllocateAlignedBlock, HoldsEveryByteAskedForAtItsAlignment) {
  for (std::size_t alignment : {std::size_t{16}, kCacheLineBytes, kPageBytes}) {
    for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, alignment - 1,
                              alignment, alignment + 1, 3 * alignment + 5}) {
      SCOPED_TRACE(std::to_string(bytes) + " bytes aligned to " +
                   std::to_string(alignment));
      AlignedBlock<unsigned char> block(static_cast<unsigned char*>(
          allocate_aligned_block(bytes, alignment)));
      ASSERT_NE(nullptr, block);
      EXPECT_TRUE(aligned_to(block.get(), alignment));
      // The sanitizers' build sees a write past a block that is too small.
      std::memset(block.get(), 0xA5, bytes);
    }
  }
}

TEST(AllocateLargeBlock, SmallBlocksTakeCacheLinesLargeOnesHugePages) {
  const struct {
    std::size_t bytes;
    std::size_t alignment;
  } cases[] = {
      {0, kCacheLineBytes},
      {100, kCacheLineBytes},
      {2 * kHugePage - 1, kCacheLineBytes},
      {2 * kHugePage, kHugePage},
      {2 * kHugePage + 1, kHugePage},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
    AlignedBlock<unsigned char> block(
        static_cast<unsigned char*>(allocate_large_block(c.bytes)));
    ASSERT_NE(nullptr, block);
    EXPECT_TRUE(aligned_to(block.get(), c.alignment));
    std::memset(block.get(), 0x5A, c.bytes);
  }
}

TEST(AllocateAlignedBlock, ASizeThatCannotBeRoundedIsRefused) {
  for (std::size_t bytes : {kMost, kMost - 1, kMost - kPageBytes + 2}) {
    SCOPED_TRACE(std::to_string(bytes) + " bytes");
    EXPECT_EQ(nullptr, allocate_aligned_block(bytes, kPageBytes));
  }
  EXPECT_EQ(nullptr, allocate_large_block(kMost - 1));
  // Elements whose bytes overflow a size_t, with or without rounding.
  EXPECT_EQ(nullptr, allocate_aligned<std::uint64_t>(kMost / 4, kPageBytes));
  EXPECT_EQ(nullptr,
            allocate_aligned<std::uint32_t>(kMost / 4 + 1, kCacheLineBytes));
}

TEST(AllocateAligned, GivesRoomForTheCountAtItsAlignment) {
  for (std::size_t count : {0u, 1u, 1000u, 5000u}) {
    SCOPED_TRACE(std::to_string(count) + " elements");
    AlignedBlock<std::uint64_t> block =
        allocate_aligned<std::uint64_t>(count, kPageBytes);
    ASSERT_NE(nullptr, block);
    EXPECT_TRUE(aligned_to(block.get(), kPageBytes));
    for (std::size_t i = 0; i < count; ++i)
      block[i] = i;
  }
}

}  // namespace
