// The worker threads of the parallel passes.  Their number follows the
// machine unless a caller (a test or a benchmark) fixes it; no result ever
// depends on it.

#ifndef VELMARIT_PLATFORM_WORKER_THREADS_H_
#define VELMARIT_PLATFORM_WORKER_THREADS_H_

#include <atomic>
#include <cstddef>
#include <functional>

// The number of workers the passes use: the fixed number if one was set,
// otherwise the machine's hardware threads (at least 1).
unsigned worker_thread_count();

// Fixes the number of workers; 0 returns to following the machine.
void set_worker_thread_count(unsigned count);

// Runs task(0) .. task(workers - 1), each on its own thread (task(0) on the
// caller's), and returns when all have finished.
void run_on_workers(unsigned workers,
                    const std::function<void(unsigned)>& task);

// Where part |part| of |count| items cut into |parts| nearly equal
// consecutive slices begins; part |parts| gives |count|.
std::size_t slice_start(std::size_t count, unsigned parts, unsigned part);

// Workers worth starting for |items| items when each should get at least
// |items_per_worker| of them.
unsigned workers_for(std::size_t items, std::size_t items_per_worker);

// A barrier for workers that arrive at nearly the same time, as the rounds
// of a pass do: it spins briefly, then yields, so that more workers than
// cores still make progress.
class SpinBarrier {
 public:
  explicit SpinBarrier(unsigned parties) : parties_(parties) {}

  SpinBarrier(const SpinBarrier&) = delete;
  SpinBarrier& operator=(const SpinBarrier&) = delete;

  // Returns once all parties have arrived.  Everything a party wrote before
  // arriving is visible to every party after it returns.
  void arrive_and_wait();

 private:
  const unsigned parties_;
  std::atomic<unsigned> arrived_{0};
  std::atomic<unsigned> generation_{0};
};

#endif  // VELMARIT_PLATFORM_WORKER_THREADS_H_
