#include "platform/worker_threads.h"

#include <emmintrin.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

std::atomic<unsigned> fixed_count{0};

}  // namespace

unsigned worker_thread_count() {
  unsigned fixed = fixed_count.load(std::memory_order_relaxed);
  if (fixed != 0)
    return fixed;
  return std::max(1u, std::thread::hardware_concurrency());
}

void set_worker_thread_count(unsigned count) {
  fixed_count.store(count, std::memory_order_relaxed);
}

void run_on_workers(unsigned workers,
                    const std::function<void(unsigned)>& task) {
  std::vector<std::thread> threads;
  threads.reserve(workers > 0 ? workers - 1 : 0);
  for (unsigned worker = 1; worker < workers; ++worker)
    threads.emplace_back(task, worker);
  task(0);
  for (std::thread& thread : threads)
    thread.join();
}

std::size_t slice_start(std::size_t count, unsigned parts, unsigned part) {
  return count / parts * part + std::min<std::size_t>(part, count % parts);
}

unsigned workers_for(std::size_t items, std::size_t items_per_worker) {
  std::size_t wanted = items / std::max<std::size_t>(1, items_per_worker);
  return static_cast<unsigned>(
      std::clamp<std::size_t>(wanted, 1, worker_thread_count()));
}

void SpinBarrier::arrive_and_wait() {
  unsigned generation = generation_.load(std::memory_order_acquire);
  if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == parties_) {
    arrived_.store(0, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    return;
  }
  constexpr int kSpins = 2048;
  for (int spin = 0; generation_.load(std::memory_order_acquire) == generation;
       ++spin) {
    if (spin < kSpins)
      _mm_pause();
    else
      std::this_thread::yield();
  }
}
