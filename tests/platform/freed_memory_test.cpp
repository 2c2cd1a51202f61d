// Memory freed after keep_freed_memory_until_exit() stays with the
// allocator: the heap a run filled does not shrink when the run lets go of
// it, and blocks the allocator would map one by one come from the heap.

#include "platform/freed_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

#if defined(__GLIBC__)

// Bytes the main heap has from the system.
std::size_t main_heap_bytes() { return mallinfo2().arena; }

// Fills the main heap with |count| blocks of |bytes|, each below the
// direct-mapping threshold, frees them, and says how many bytes the heap
// gave back.
std::size_t bytes_given_back(std::size_t count, std::size_t bytes) {
  std::vector<void*> blocks(count);
  for (void*& block : blocks) {
    block = std::malloc(bytes);
    // Touched, as a table is: an untouched block costs nothing to keep.
    static_cast<volatile char*>(block)[0] = 1;
  }
  const std::size_t filled = main_heap_bytes();
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
    std::free(*it);
  const std::size_t after = main_heap_bytes();
  return filled > after ? filled - after : 0;
}

// Bytes of blocks mapped from the system one by one while |count| blocks
// of |bytes| are held.
std::size_t bytes_mapped_for(std::size_t count, std::size_t bytes) {
  const std::size_t before = mallinfo2().hblkhd;
  std::vector<void*> blocks(count);
  for (void*& block : blocks)
    block = std::malloc(bytes);
  const std::size_t held = mallinfo2().hblkhd;
  for (void* block : blocks)
    std::free(block);
  return held > before ? held - before : 0;
}

TEST(KeepFreedMemoryUntilExit, AHeapLetGoOfStaysWithTheAllocator) {
  constexpr std::size_t kBlocks = 256;
  constexpr std::size_t kBlockBytes = 32 << 10;  // 8 MiB in all
  // Blocks above the starting threshold, which a default allocator maps
  // one by one until it has freed one of them.
  constexpr std::size_t kLargerBlocks = 64;  // more than the heap keeps
  constexpr std::size_t kLargerBlockBytes = 256 << 10;
  // By default the top of the heap would go back as the last block is
  // freed, and the larger blocks would be mapped; how soon depends on what
  // the process freed before, so only the kept policy is checked.
  if (!keep_freed_memory_until_exit())
    GTEST_SKIP() << "this allocator keeps its own policy";
  EXPECT_EQ(0u, bytes_given_back(kBlocks, kBlockBytes));
  // Fixing the trim threshold must not leave the mapping threshold fixed
  // low: such blocks still come from the heap.
  EXPECT_EQ(0u, bytes_mapped_for(kLargerBlocks, kLargerBlockBytes));
}

#else

TEST(KeepFreedMemoryUntilExit, IsRefusedWithoutTheCLibrarysAllocator) {
  EXPECT_FALSE(keep_freed_memory_until_exit());
}

#endif

}  // namespace
