// A count that workers announce progress on and idle workers sleep on, with
// a bounded sleep: a worker that hears nothing for a while may conclude
// that whoever it waits for was descheduled, and do that work itself.

#ifndef VELMARIT_PLATFORM_PROGRESS_SIGNAL_H_
#define VELMARIT_PLATFORM_PROGRESS_SIGNAL_H_

#include <atomic>
#include <cstdint>

class ProgressSignal {
 public:
  // The count now, to be handed to wait_for_change.  Acquire: the caller
  // sees what was done before the announcement that set it.
  std::uint32_t seen() const { return count_.load(std::memory_order_acquire); }

  // Moves the count on and wakes every sleeper.
  void announce();

  // Returns true once the count no longer holds |seen| (with acquire
  // order), false after about |most_nanoseconds| without a change: spins
  // for at most kMostSpinNanoseconds (worker_threads.h), yields the CPU a
  // few times, then sleeps in the kernel.
  bool wait_for_change(std::uint32_t seen, long most_nanoseconds);

 private:
  // The two share no line: sleepers come and go far more rarely than the
  // count moves.
  alignas(64) std::atomic<std::uint32_t> count_{0};
  alignas(64) std::atomic<std::uint32_t> sleepers_{0};
};

#endif  // VELMARIT_PLATFORM_PROGRESS_SIGNAL_H_
