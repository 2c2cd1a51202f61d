// One shard's table in a sparse range: the occupied intervals only, as a
// sorted array of interval indices beside their States, so that its memory
// grows with the intervals that hold points, never with the points.
//
// A point whose interval is in the table is added to its State at once.
// The points of intervals not yet in it wait, in arrival order, in a
// bounded batch; a full batch is grouped by interval (stably, so each
// interval keeps its file order) and folded in, every new interval's State
// made from all of its waiting points.  An interval with waiting points is
// never in the table, so no point of it can overtake one that waits: each
// State sees its points in file order.
//
// A fold rewrites the table, so the batch grows with the table (an eighth
// of its entries, within fixed bounds): each entry is then moved a bounded
// number of times per point that joins it.  Every array is charged to the
// pass's TableBudget before it is allocated; a charge refused ends the
// shard's work with kOverBudget.

#ifndef VELMARIT_TRANSFORM_SPARSE_SHARD_TABLE_H_
#define VELMARIT_TRANSFORM_SPARSE_SHARD_TABLE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "transform/point_routing.h"
#include "transform/record_windows.h"
#include "transform/table_budget.h"

template <typename State>
class SparseShardTable {
 public:
  // Bytes of one occupied interval in the table.
  static constexpr std::size_t kEntryBytes =
      sizeof(std::uint64_t) + sizeof(State);

  // Bytes of one waiting point: the point and its place in the grouping.
  static constexpr std::size_t kWaitingBytes =
      sizeof(RoutedPoint) + sizeof(std::uint32_t);

  // The batch holds an eighth of the table's entries, and at least enough
  // points that a small table is not rewritten for every few of them.
  static constexpr std::size_t kEntriesPerWaitingPoint = 8;
  static constexpr std::size_t kFewestWaitingPoints = 1 << 9;
  static constexpr std::size_t kMostWaitingPoints = 1 << 16;

  // Points of one window for this shard, in file order.
  PassStatus take(const RoutedPoint* points, std::size_t count,
                  TableBudget* budget) {
    for (std::size_t i = 0; i < count;) {
      const std::uint64_t index = points[i].index;
      std::size_t end = i + 1;
      while (end < count && points[end].index == index)
        ++end;
      State* found = find(index);
      // A full batch is folded before the run is placed: the run's
      // interval may be among those it brings into the table.
      if (found == nullptr && !waiting_.empty() &&
          waiting_.size() + (end - i) > waiting_limit()) {
        if (!fold(budget))
          return PassStatus::kOverBudget;
        found = find(index);
      }
      if (found != nullptr)
        add_run(found, points + i, end - i);
      else if (!wait(points + i, end - i, budget))
        return PassStatus::kOverBudget;
      i = end;
    }
    return PassStatus::kDone;
  }

  // Folds the points still waiting and lets go of the batch.
  PassStatus finish(TableBudget* budget) {
    if (!fold(budget))
      return PassStatus::kOverBudget;
    std::vector<RoutedPoint>().swap(waiting_);
    std::vector<std::uint32_t>().swap(order_);
    budget->refund(waiting_bytes_);
    waiting_bytes_ = 0;
    return PassStatus::kDone;
  }

  // The occupied intervals, in increasing order, once finish() is done.
  std::size_t size() const { return indices_.size(); }

  std::uint64_t index(std::size_t entry) const { return indices_[entry]; }

  const State& state(std::size_t entry) const { return states_[entry]; }

 private:
  // The State of |index| when the table holds it, else null.
  State* find(std::uint64_t index) {
    // Runs of one interval come window after window; its entry is checked
    // before the search.
    if (last_found_ < indices_.size() && indices_[last_found_] == index)
      return &states_[last_found_];
    auto at = std::lower_bound(indices_.begin(), indices_.end(), index);
    if (at == indices_.end() || *at != index)
      return nullptr;
    last_found_ = static_cast<std::size_t>(at - indices_.begin());
    return &states_[last_found_];
  }

  std::size_t waiting_limit() const {
    return std::clamp(indices_.size() / kEntriesPerWaitingPoint,
                      kFewestWaitingPoints, kMostWaitingPoints);
  }

  // Adds a run of one interval's points with its State in registers.
  static void add_run(State* into, const RoutedPoint* points,
                      std::size_t count) {
    State state = *into;
    for (std::size_t i = 0; i < count; ++i)
      state.add(points[i].x, points[i].y);
    *into = state;
  }

  // Puts a run of one interval's points in the batch, which has room for
  // them or is empty.
  bool wait(const RoutedPoint* points, std::size_t count, TableBudget* budget) {
    const std::size_t wanted =
        std::max(waiting_limit(), waiting_.size() + count);
    if (wanted > waiting_.capacity()) {
      const std::size_t bytes = wanted * kWaitingBytes;
      if (!budget->charge(bytes))
        return false;
      waiting_.reserve(wanted);
      order_.reserve(wanted);
      budget->refund(waiting_bytes_);
      waiting_bytes_ = bytes;
    }
    waiting_.insert(waiting_.end(), points, points + count);
    return true;
  }

  // Groups the batch by interval, keeping arrival order within each, and
  // merges the new intervals into a table rewritten at its new size.
  bool fold(TableBudget* budget) {
    if (waiting_.empty())
      return true;
    order_.resize(waiting_.size());
    for (std::size_t i = 0; i < order_.size(); ++i)
      order_[i] = static_cast<std::uint32_t>(i);
    // Ties broken by arrival: the grouping is stable.
    std::sort(order_.begin(), order_.end(),
              [this](std::uint32_t a, std::uint32_t b) {
                return waiting_[a].index < waiting_[b].index ||
                       (waiting_[a].index == waiting_[b].index && a < b);
              });
    std::size_t fresh = 1;
    for (std::size_t i = 1; i < order_.size(); ++i)
      fresh += waiting_[order_[i]].index != waiting_[order_[i - 1]].index;
    const std::size_t entries = indices_.size() + fresh;
    if (!budget->charge(entries * kEntryBytes))
      return false;
    std::vector<std::uint64_t> indices;
    std::vector<State> states;
    indices.reserve(entries);
    states.reserve(entries);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < order_.size();) {
      const std::uint64_t index = waiting_[order_[i]].index;
      for (; kept < indices_.size() && indices_[kept] < index; ++kept) {
        indices.push_back(indices_[kept]);
        states.push_back(states_[kept]);
      }
      State state{};
      for (; i < order_.size() && waiting_[order_[i]].index == index; ++i)
        state.add(waiting_[order_[i]].x, waiting_[order_[i]].y);
      indices.push_back(index);
      states.push_back(state);
    }
    indices.insert(indices.end(), indices_.begin() + static_cast<long>(kept),
                   indices_.end());
    states.insert(states.end(), states_.begin() + static_cast<long>(kept),
                  states_.end());
    indices_.swap(indices);
    states_.swap(states);
    budget->refund(indices.size() * kEntryBytes);
    last_found_ = 0;
    waiting_.clear();
    return true;
  }

  std::vector<std::uint64_t> indices_;  // sorted, within the pass's range
  std::vector<State> states_;           // states_[i] is interval indices_[i]
  std::size_t last_found_ = 0;
  std::vector<RoutedPoint> waiting_;  // intervals not in the table
  std::vector<std::uint32_t> order_;  // the batch grouped by interval
  std::size_t waiting_bytes_ = 0;     // charged for the batch's arrays
};

#endif  // VELMARIT_TRANSFORM_SPARSE_SHARD_TABLE_H_
