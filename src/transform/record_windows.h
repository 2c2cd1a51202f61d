// The passes over a point-field file read it in windows: runs of
// consecutive records that idle workers claim, in increasing order, from
// one counter.  A worker that is slowed down holds up only the window it
// has claimed, never a round of everyone.

#ifndef VELMARIT_TRANSFORM_RECORD_WINDOWS_H_
#define VELMARIT_TRANSFORM_RECORD_WINDOWS_H_

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "point_field/record_index.h"
#include "transform/pass_status.h"

// What a view of the records that the reader refused ends a pass with:
// a mapping the address space had no room for is a shortage of memory,
// any other refusal a failed read.  Asked right after the refusal, while
// errno still says why.
inline PassStatus refused_view_status() {
  return errno == ENOMEM ? PassStatus::kNoMemory : PassStatus::kReadFailed;
}

// Called, when set, with the number of every window a worker claims,
// before the worker reads it: tests change the file there, in the middle
// of a pass.  Set only while no pass runs.
using WindowClaimHook = void (*)(std::size_t window);
inline WindowClaimHook window_claim_hook = nullptr;

class RecordWindows {
 public:
  RecordWindows(RecordIndex records, std::size_t window_records)
      : records_(records),
        window_records_(std::max<std::size_t>(1, window_records)),
        windows_(all_windows() <= SIZE_MAX
                     ? static_cast<std::size_t>(all_windows())
                     : 0) {}

  // False when the windows are more than a size_t numbers (a 32-bit
  // process, windows of a few thousand records and a field of many TiB):
  // a pass must not start then, as there is no window to claim.
  bool numbered() const { return windows_ == all_windows(); }

  std::size_t windows() const { return windows_; }

  std::size_t window_records() const { return window_records_; }

  // Claims the next window: its number, first record and record count.
  // False when every window has been claimed.
  bool claim(std::size_t* window, RecordIndex* first, std::size_t* count) {
    // Relaxed: the counter only hands out numbers; what a window's claimer
    // then shares is ordered by the pass's own protocol.
    std::size_t claimed = next_.fetch_add(1, std::memory_order_relaxed);
    if (claimed >= windows_)
      return false;
    *window = claimed;
    *first = RecordIndex{claimed} * window_records_;
    *count = records_up_to(*first, records_, window_records_);
    if (window_claim_hook != nullptr)
      window_claim_hook(claimed);
    return true;
  }

 private:
  RecordIndex all_windows() const {
    return (records_ + window_records_ - 1) / window_records_;
  }

  const RecordIndex records_;
  const std::size_t window_records_;
  const std::size_t windows_;
  std::atomic<std::size_t> next_{0};
};

#endif  // VELMARIT_TRANSFORM_RECORD_WINDOWS_H_
