#include "platform/large_blocks.h"

#include <sys/mman.h>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Below this a block is left to malloc: the faults of its ordinary pages
// cost less than clearing a huge page would.
constexpr std::size_t kHugePageThreshold = 2 * kHugePage;

}  // namespace

void* allocate_large_block(std::size_t bytes) {
  // Whole cache lines, so that workers owning neighbouring parts of a
  // block never share one.
  constexpr std::size_t kLine = 64;
  if (bytes < kHugePageThreshold)
    return std::aligned_alloc(kLine, (bytes + kLine) / kLine * kLine);
  std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* block = std::aligned_alloc(kHugePage, rounded);
  if (block != nullptr)
    ::madvise(block, rounded, MADV_HUGEPAGE);
  return block;
}
