// Reading a mapped file safely when someone shortens it meanwhile.  A read
// of a mapped page that the file no longer backs raises SIGBUS, which would
// end the run without its report.  While a MappingFaultScope lives, a
// thread that reads inside read_mapping_guarded() is brought back out of
// it instead, and the call says the reads failed.  A SIGBUS raised
// anywhere else, one sent by a process, or one for an address outside the
// guarded bytes (where the processor reports the address), goes on to
// whatever handled it before (by default it ends the process).

#ifndef VELMARIT_PLATFORM_MAPPING_FAULTS_H_
#define VELMARIT_PLATFORM_MAPPING_FAULTS_H_

#include <csetjmp>
#include <cstddef>

// Installs the SIGBUS handler for its lifetime.  Scopes may nest and
// overlap across threads; the last one to go restores the handler that
// was there before the first.
class MappingFaultScope {
 public:
  MappingFaultScope();
  ~MappingFaultScope();
  MappingFaultScope(const MappingFaultScope&) = delete;
  MappingFaultScope& operator=(const MappingFaultScope&) = delete;
};

// The guard of the calling thread: a fault inside [begin, begin + size)
// jumps to |jump|.  Used by read_mapping_guarded only.
void arm_mapping_guard(sigjmp_buf* jump, const void* begin, std::size_t size);
void disarm_mapping_guard();

// Runs reads(), which may read the mapped bytes [begin, begin + size), and
// returns true; or false when one of those reads met a page the file no
// longer backs, reads() then being left where it faulted.  reads() must
// therefore own nothing that needs releasing (no allocation, no lock) and
// leave its results in memory the caller owns.  Requires a live
// MappingFaultScope.
template <typename Reads>
[[gnu::noinline]] bool read_mapping_guarded(const void* begin, std::size_t size,
                                            Reads&& reads) {
  sigjmp_buf jump;
  // The signal mask is saved with the jump, so that SIGBUS, blocked while
  // its handler runs, is unblocked again when the handler leaves by it.
  if (sigsetjmp(jump, 1) != 0) {
    disarm_mapping_guard();
    return false;
  }
  arm_mapping_guard(&jump, begin, size);
  reads();
  disarm_mapping_guard();
  return true;
}

#endif  // VELMARIT_PLATFORM_MAPPING_FAULTS_H_
