// Ending a large read-only mapping.  The thread that unmaps a mapping also
// takes down every page its readers faulted in, one by one: 2 GiB faulted
// in by fifteen workers took that one thread 136 ms to unmap, a third of a
// whole run over it.  The system lets several threads drop pages of one
// mapping at once, and dropped in pieces by fifteen the same pages took
// 16 ms; the unmap after it then finds nothing left to take down.

#ifndef VELMARIT_PLATFORM_MAPPING_RELEASE_H_
#define VELMARIT_PLATFORM_MAPPING_RELEASE_H_

#include <cstddef>
#include <cstdint>

// Ends a mapping made by map_for_reading with the same |size|, as unmap
// does (one "munmap" call, the result unmap gives), once up to |workers|
// threads have dropped its pages where it is large enough to pay for
// them.  No thread may read the mapping any more.  Dropping is advice: a
// thread the system refuses, or a piece it keeps, is left to the unmap.
bool unmap_with_workers(const unsigned char* mapping, std::size_t size,
                        unsigned workers);

// Where worker |worker|'s share of the pages of |size| bytes mapped at
// |start| begins when |workers| workers drop them; worker |workers| gives
// start + size.  No share spans more than its equal part of the 2 MiB
// page tables; each but the last ends on a page table's boundary in the
// address space, and each lies within the mapping, however near the end
// of the address space the mapping lies.
std::uintptr_t release_share_begin(std::uintptr_t start, std::size_t size,
                                   unsigned workers, unsigned worker);

#endif  // VELMARIT_PLATFORM_MAPPING_RELEASE_H_
