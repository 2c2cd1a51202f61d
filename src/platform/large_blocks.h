// Large memory blocks.  First touching fresh memory costs a page fault per
// 4 KiB page, which on virtual machines is dear; blocks of a few MiB and
// more are therefore aligned to huge pages and marked for them, which cuts
// the faults 512-fold.

#ifndef VELMARIT_PLATFORM_LARGE_BLOCKS_H_
#define VELMARIT_PLATFORM_LARGE_BLOCKS_H_

#include <cstddef>
#include <cstdlib>
#include <new>

// A block of |bytes|, aligned at least to a cache line, that std::free
// releases, or null when memory is exhausted.  A request for zero bytes
// still yields a valid block.
void* allocate_large_block(std::size_t bytes);

// An allocator for containers that may grow large.
template <typename T>
struct LargeBlockAllocator {
  using value_type = T;
  LargeBlockAllocator() = default;

  template <typename U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) {}

  T* allocate(std::size_t count) {
    void* block = allocate_large_block(count * sizeof(T));
    if (block == nullptr)
      throw std::bad_alloc();
    return static_cast<T*>(block);
  }

  void deallocate(T* block, std::size_t) { std::free(block); }

  template <typename U>
  bool operator==(const LargeBlockAllocator<U>&) const {
    return true;
  }
};

#endif  // VELMARIT_PLATFORM_LARGE_BLOCKS_H_
