#include "platform/large_blocks.h"

#include <sys/mman.h>

namespace {

constexpr std::size_t kHugePage = kPageTableSpanBytes;

// Below this a block is left to malloc: the faults of its ordinary pages
// cost less than clearing a huge page would.
constexpr std::size_t kHugePageThreshold = 2 * kHugePage;

// |bytes|, one at least, rounded up to whole |alignment|s (std::aligned_alloc
// asks for such a size); 0 when that does not fit a size_t.
std::size_t rounded_size(std::size_t bytes, std::size_t alignment) {
  if (bytes == 0)
    bytes = 1;
  if (bytes > std::numeric_limits<std::size_t>::max() - (alignment - 1))
    return 0;
  return (bytes + alignment - 1) / alignment * alignment;
}

}  // namespace

void* allocate_aligned_block(std::size_t bytes, std::size_t alignment) {
  std::size_t size = rounded_size(bytes, alignment);
  return size == 0 ? nullptr : std::aligned_alloc(alignment, size);
}

void* allocate_large_block(std::size_t bytes) {
  // Whole cache lines, so that workers owning neighbouring parts of a
  // block never share one.
  if (bytes < kHugePageThreshold)
    return allocate_aligned_block(bytes, kCacheLineBytes);
  void* block = allocate_aligned_block(bytes, kHugePage);
  if (block != nullptr)
    ::madvise(block, rounded_size(bytes, kHugePage), MADV_HUGEPAGE);
  return block;
}
