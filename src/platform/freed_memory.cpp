#include "platform/freed_memory.h"

#include <climits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

bool keep_freed_memory_until_exit() {
#if defined(__GLIBC__) && defined(M_TRIM_THRESHOLD) && defined(M_MMAP_THRESHOLD)
  // A heap's top is given back only when it exceeds the threshold; no heap
  // of a thread's arena reaches this, and the main one seldom does.
  if (mallopt(M_TRIM_THRESHOLD, INT_MAX) == 0)
    return false;
  // Fixing the trim threshold also fixes the direct-mapping threshold at
  // its starting 128 KiB, where the allocator would otherwise raise it as
  // mapped blocks are freed, up to 32 MiB (512 KiB on 32-bit processors).
  // Blocks below that are then reused from the heaps rather than mapped
  // and unmapped each time.
  constexpr int kRaisedMappingThreshold =
      sizeof(long) == 8 ? 32 << 20 : 512 << 10;
  mallopt(M_MMAP_THRESHOLD, kRaisedMappingThreshold);
  return true;
#else
  return false;
#endif
}
