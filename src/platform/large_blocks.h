// Aligned memory blocks, and the large ones among them.  Buffers that
// workers fill side by side are aligned so that no two workers' stores
// share a cache line, and reads into a page-aligned buffer copy whole
// lines from the page cache.  First touching fresh memory costs a page
// fault per 4 KiB page, which on virtual machines is dear; blocks of a few
// MiB and more are therefore aligned to huge pages and marked for them,
// which cuts the faults 512-fold.

#ifndef VELMARIT_PLATFORM_LARGE_BLOCKS_H_
#define VELMARIT_PLATFORM_LARGE_BLOCKS_H_

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <type_traits>

inline constexpr std::size_t kCacheLineBytes = 64;
inline constexpr std::size_t kPageBytes = 4096;
// What one page table maps, 512 pages: the size of a huge page, and the
// span of memory whose faults and unmapping share one lock.
inline constexpr std::size_t kPageTableSpanBytes = std::size_t{2} << 20;

// A block of |bytes| rounded up to a whole number of |alignment|s (one at
// least, so that a request for zero bytes still yields a valid block),
// aligned to |alignment|, a power of two from sizeof(void*) on.  std::free
// releases it.  Null when memory is exhausted or the rounded size does not
// fit a size_t.
void* allocate_aligned_block(std::size_t bytes, std::size_t alignment);

// A block of |bytes|, aligned at least to a cache line, that std::free
// releases, or null when memory is exhausted.  A request for zero bytes
// still yields a valid block.
void* allocate_large_block(std::size_t bytes);

struct BlockRelease {
  void operator()(void* block) const { std::free(block); }
};

// An owned aligned block of elements that need no construction.
template <typename T>
using AlignedBlock = std::unique_ptr<T[], BlockRelease>;

// Room for |count| elements (one at least) in a block from
// allocate_aligned_block; null when memory is exhausted or the count's
// bytes do not fit a size_t.  The elements are left uninitialised.
template <typename T>
AlignedBlock<T> allocate_aligned(std::size_t count, std::size_t alignment) {
  static_assert(std::is_trivially_default_constructible_v<T> &&
                std::is_trivially_destructible_v<T>);
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
    return nullptr;
  return AlignedBlock<T>(
      static_cast<T*>(allocate_aligned_block(count * sizeof(T), alignment)));
}

#endif  // VELMARIT_PLATFORM_LARGE_BLOCKS_H_
