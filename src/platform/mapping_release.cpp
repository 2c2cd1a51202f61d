#include "platform/mapping_release.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "platform/file_services.h"
#include "platform/large_blocks.h"
#include "platform/worker_threads.h"

namespace {

// Pieces of whole page tables, so that no two threads take down entries
// of one table, which shares its lock.
constexpr std::size_t kPieceBytes = kPageTableSpanBytes;
// Below this a lone unmap takes a few milliseconds at most, little more
// than starting the threads.
constexpr std::size_t kLeastDroppedBytes = std::size_t{64} << 20;

}  // namespace

std::uintptr_t release_share_begin(std::uintptr_t start, std::size_t size,
                                   unsigned workers, unsigned worker) {
  workers = std::max(1u, workers);
  if (worker == 0)
    return start;
  const std::size_t pieces = size / kPieceBytes + 1;
  const std::size_t share_pieces = (pieces + workers - 1) / workers;
  // Shares counted in pieces: the last workers' nominal starts may lie
  // past the mapping's end, and there start + offset can wrap around the
  // address space of a 32-bit process to memory below the mapping.
  const std::size_t offset_pieces = share_pieces * worker;
  if (worker >= workers || offset_pieces >= pieces)
    return start + size;
  return (start + offset_pieces * kPieceBytes) &
         ~std::uintptr_t{kPieceBytes - 1};
}

bool unmap_with_workers(const unsigned char* mapping, std::size_t size,
                        unsigned workers) {
  const std::size_t pieces = size / kPieceBytes + 1;
  workers = static_cast<unsigned>(
      std::min<std::size_t>(std::max(1u, workers), pieces));
  if (size >= kLeastDroppedBytes && workers > 1) {
    const auto start = reinterpret_cast<std::uintptr_t>(mapping);
    try {
      run_on_workers(workers, [&](unsigned worker) {
        const std::uintptr_t begin =
            release_share_begin(start, size, workers, worker);
        const std::uintptr_t stop =
            release_share_begin(start, size, workers, worker + 1);
        // madvise takes a plain pointer; dropping the pages of a read-only
        // mapping of a file changes no byte of the file.
        if (begin < stop)
          ::madvise(reinterpret_cast<void*>(begin), stop - begin,
                    MADV_DONTNEED);
      });
    } catch (...) {
      // Only the threads' start could throw, and the unmap does it all.
    }
  }
  return unmap(mapping, size);
}
