// The bytes the binning tables of one pass may hold together, shared by the
// shards that fill them at the same time.  A table charges what it is about
// to allocate and refunds what it has let go of, so the count is what the
// tables hold at any moment; the pass also learns the most they ever held.

#ifndef VELMARIT_TRANSFORM_TABLE_BUDGET_H_
#define VELMARIT_TRANSFORM_TABLE_BUDGET_H_

#include <atomic>
#include <cstddef>

class TableBudget {
 public:
  // Starts a pass that may hold |limit| bytes, none of them held yet.
  void reset(std::size_t limit) {
    limit_ = limit;
    held_.store(0, std::memory_order_relaxed);
    most_.store(0, std::memory_order_relaxed);
  }

  // Takes |bytes| more; false, taking nothing, when that would pass the
  // limit.
  bool charge(std::size_t bytes) {
    // Relaxed: the count orders no other memory; each shard's tables are
    // its own, and the pass's end publishes everything it wrote.
    std::size_t held = held_.fetch_add(bytes, std::memory_order_relaxed);
    if (held + bytes > limit_ || held + bytes < held) {
      held_.fetch_sub(bytes, std::memory_order_relaxed);  // as above
      return false;
    }
    std::size_t most = most_.load(std::memory_order_relaxed);  // as above
    while (most < held + bytes &&
           !most_.compare_exchange_weak(most, held + bytes,
                                        std::memory_order_relaxed))  // above
      ;
    return true;
  }

  // Gives back |bytes| that were charged.
  void refund(std::size_t bytes) {
    held_.fetch_sub(bytes, std::memory_order_relaxed);  // as in charge()
  }

  // What the tables hold now.
  std::size_t held() const {
    return held_.load(std::memory_order_relaxed);  // read after the pass
  }

  // The most the tables held at once since reset().
  std::size_t most_held() const {
    return most_.load(std::memory_order_relaxed);  // read after the pass
  }

 private:
  std::size_t limit_ = 0;
  std::atomic<std::size_t> held_{0};
  std::atomic<std::size_t> most_{0};
};

#endif  // VELMARIT_TRANSFORM_TABLE_BUDGET_H_
