// The running state of every occupied interval, found by its index k.  A
// State is default-constructed as the state of an interval without points
// and says so through empty().
// When the intervals are few enough for a plain array (at most as many as
// there are points, or 65,536, within 1 GiB) the state of interval k is
// element k; otherwise the occupied ones live in an open-addressing hash
// table, so memory follows the occupied intervals, never the stepped ones.

#ifndef VELMARIT_TOOLS_POINTFIELD_INTERVAL_TABLE_H_
#define VELMARIT_TOOLS_POINTFIELD_INTERVAL_TABLE_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

template <class State>
class IntervalTable {
 public:
  // |intervals| is the number of indices there can be; |points| the number
  // of points that will be added.
  IntervalTable(std::uint64_t intervals, std::uint64_t points) {
    constexpr std::uint64_t kMostDenseBytes = std::uint64_t{1} << 30;
    std::uint64_t dense_limit =
        std::min<std::uint64_t>(std::max<std::uint64_t>(points, 1 << 16),
                                kMostDenseBytes / sizeof(State));
    dense_ = intervals <= dense_limit;
    if (dense_) {
      states_.resize(static_cast<std::size_t>(intervals));
    } else {
      // Room for every point's own interval up front, within reason, so
      // that a sparse field is not rehashed again and again.
      std::uint64_t wanted = std::min<std::uint64_t>(
          std::max<std::uint64_t>(2 * points, 1 << 10), std::uint64_t{1} << 20);
      rehash(static_cast<std::size_t>(std::bit_ceil(wanted)));
    }
  }

  // The state of interval k, made (default) if it had none.  Valid until
  // the next call.
  State& at(std::uint64_t k) {
    if (dense_)
      return states_[static_cast<std::size_t>(k)];
    std::uint64_t key = k + 1;  // 0 marks a free slot
    std::size_t slot = find(key);
    if (keys_[slot] == 0) {
      if (2 * (size_ + 1) > keys_.size()) {
        rehash(2 * keys_.size());
        slot = find(key);
      }
      keys_[slot] = key;
      ++size_;
    }
    return states_[slot];
  }

  // The occupied intervals (a dense table counts them).
  std::size_t size() const {
    if (!dense_)
      return size_;
    return static_cast<std::size_t>(
        std::count_if(states_.begin(), states_.end(),
                      [](const State& state) { return !state.empty(); }));
  }

  // Calls visit(k, state) for every occupied interval, k increasing.
  template <class Visit>
  void for_each_in_order(Visit visit) const {
    if (dense_) {
      for (std::size_t k = 0; k < states_.size(); ++k)
        if (!states_[k].empty())
          visit(std::uint64_t{k}, states_[k]);
      return;
    }
    // Keys and slots side by side: the sort then reads no other memory.
    std::vector<std::pair<std::uint64_t, std::size_t>> order;
    order.reserve(size_);
    for (std::size_t slot = 0; slot < keys_.size(); ++slot)
      if (keys_[slot] != 0)
        order.emplace_back(keys_[slot], slot);
    std::sort(order.begin(), order.end());
    for (const auto& [key, slot] : order)
      visit(key - 1, states_[slot]);
  }

 private:
  std::size_t find(std::uint64_t key) const {
    // Fibonacci hashing spreads consecutive indices over the table.
    std::size_t mask = keys_.size() - 1;
    auto slot =
        static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
    while (keys_[slot] != 0 && keys_[slot] != key)
      slot = (slot + 1) & mask;
    return slot;
  }

  void rehash(std::size_t slots) {
    std::vector<std::uint64_t> old_keys(slots, 0);
    std::vector<State> old_states(slots);
    old_keys.swap(keys_);
    old_states.swap(states_);
    shift_ = 64 - std::countr_zero(slots);
    for (std::size_t slot = 0; slot < old_keys.size(); ++slot) {
      if (old_keys[slot] == 0)
        continue;
      std::size_t to = find(old_keys[slot]);
      keys_[to] = old_keys[slot];
      states_[to] = old_states[slot];
    }
  }

  bool dense_ = true;
  std::vector<State> states_;
  std::vector<std::uint64_t> keys_;  // sparse: k + 1, or 0 when free
  int shift_ = 64;
  std::size_t size_ = 0;  // sparse: the occupied slots
};

#endif  // VELMARIT_TOOLS_POINTFIELD_INTERVAL_TABLE_H_
