#include "platform/progress_signal.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "platform/worker_threads.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

// Sleeps while |*word| holds |seen|, for about |nanoseconds| at most; may
// return early for no reason, which callers look past.
void sleep_on(const std::atomic<std::uint32_t>* word, std::uint32_t seen,
              long nanoseconds) {
#if defined(__linux__)
  timespec timeout{nanoseconds / 1'000'000'000, nanoseconds % 1'000'000'000};
  // The kernel compares the word with |seen| under its own lock, so a
  // change made before a wake cannot be slept through.
  ::syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(word),
            FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
#else
  (void)word;
  (void)seen;
  std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds / 8 + 1));
#endif
}

void wake_all(std::atomic<std::uint32_t>* word) {
#if defined(__linux__)
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word),
            FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#else
  (void)word;  // sleepers look again after a short sleep
#endif
}

}  // namespace

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel sleeps on the count's own word");

void ProgressSignal::announce() {
  // Sequentially consistent: with the sleeper's count below, either this
  // announcer sees a sleeper and wakes it, or the sleeper sees the new
  // count before it sleeps (and the kernel's own check covers the gap).
  count_.fetch_add(1, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) != 0)
    wake_all(&count_);
}

bool ProgressSignal::wait_for_change(std::uint32_t seen,
                                     long most_nanoseconds) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  if (spin_until_changed(count_, seen,
                         std::min(kMostSpinNanoseconds, most_nanoseconds)))
    return true;
  // A few yields before sleeping: on a busy machine the worker awaited
  // may be waiting for this very CPU, and a yield hands it over without
  // the cost of a sleep and a wake.
  constexpr int kYieldsBeforeSleeping = 12;
  for (int i = 0; i < kYieldsBeforeSleeping; ++i) {
    std::this_thread::yield();
    // Acquire: as in the spin above.
    if (count_.load(std::memory_order_acquire) != seen)
      return true;
  }
  const auto give_up = start + std::chrono::nanoseconds(most_nanoseconds);
  for (;;) {
    // Sequentially consistent: the sleeper's half of announce()'s pairing.
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    bool changed = count_.load(std::memory_order_seq_cst) != seen;
    const auto now = Clock::now();
    if (!changed && now < give_up)
      sleep_on(&count_, seen,
               static_cast<long>(
                   std::chrono::duration_cast<std::chrono::nanoseconds>(
                       give_up - now)
                       .count()));
    // Relaxed: leaving needs no order; an announcer that still sees this
    // sleeper only wakes nobody.
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
    // Acquire: as in the spin above.
    if (changed || count_.load(std::memory_order_acquire) != seen)
      return true;
    if (Clock::now() >= give_up)
      return false;
  }
}
