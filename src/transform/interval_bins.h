// The binning pass with what it keeps per interval left open: a State
// type gathers the points of one interval, and the pass gives every
// interval's State its points in file order, whatever the number of
// workers.  velmarit keeps centroid sums (centroid_sums.h); any other
// per-interval statistic plugs in the same way.
//
// A State must be default-constructible as the state of an interval
// without points, and offer
//   void add(double x, double y);  // one more point, in file order
//   bool empty() const;            // no point added yet
//
// A range with not many more intervals than points (a dense range) keeps
// one table slot per interval.  When a shard's points come many to an
// interval, they wait in a batch that is then grouped by interval, stably,
// so that an interval's State stays in registers over all of its points
// in the batch.  A sparse range keeps sorted tables of the occupied
// intervals only (sparse_shard_table.h), each shard's table charged to one
// shared memory budget; a pass that would exceed it ends with kOverBudget.
//
// Statistics that need every Y value of an interval (a median) ask the
// bins to keep them: each shard appends the Y values that are not NaN of
// its points, with their interval, in the order it takes them, charged to
// the same budget, and groups them by interval once it has taken its last
// point.

#ifndef VELMARIT_TRANSFORM_INTERVAL_BINS_H_
#define VELMARIT_TRANSFORM_INTERVAL_BINS_H_

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "point_field/field_view.h"
#include "transform/located_sample.h"
#include "transform/point_routing.h"
#include "transform/record_windows.h"
#include "transform/sparse_shard_table.h"
#include "transform/stepping_plan.h"
#include "transform/table_budget.h"

// Whether a range of |intervals| holding about |points| points keeps one
// table slot per interval (memory permitting) rather than a table of the
// occupied intervals only.
inline bool range_is_dense(std::uint64_t intervals, std::size_t points) {
  return intervals <= std::max<std::uint64_t>(std::uint64_t{1} << 16,
                                              2 * std::uint64_t{points});
}

// How one pass lays out its shards: dense tables or sparse ones, and
// 2^shard_bits of them.
struct ShardPlan {
  bool dense = true;
  unsigned shard_bits = 0;
};

// Enough shards that every worker finds one to feed.
inline constexpr unsigned kShardsPerWorker = 4;
// Routing numbers shards in 16 bits; a few hundred are plenty.
inline constexpr unsigned kMostShardBits = 8;
// A dense shard groups its batches when its intervals are at most this
// many; more shards keep each shard's intervals that few.
inline constexpr std::uint64_t kGroupedShardIntervals = 1 << 11;
// Sparse tables are searched at random and rewritten as they fold, so
// many small ones are better than a few large ones; but each costs memory
// even when it holds one interval, hence a few hundred points a shard.
inline constexpr std::size_t kSparsePointsPerShard = 256;

// Plans a pass over |intervals| intervals holding about |points| points,
// with dense tables of |dense_bytes| an interval when |budget_bytes| holds
// them.
inline ShardPlan plan_shards(std::uint64_t intervals, std::size_t points,
                             std::size_t dense_bytes, std::size_t budget_bytes,
                             unsigned workers) {
  ShardPlan plan;
  plan.dense = range_is_dense(intervals, points) &&
               intervals <= budget_bytes / dense_bytes;
  const auto bits_for = [](std::uint64_t count) {
    return static_cast<unsigned>(std::bit_width(count));
  };
  if (plan.dense) {
    unsigned bits =
        std::max(bits_for(std::max(1u, kShardsPerWorker * workers) - 1),
                 bits_for(intervals / kGroupedShardIntervals));
    plan.shard_bits = std::min({bits, kMostShardBits, bits_for(intervals - 1)});
  } else {
    plan.shard_bits =
        std::min(kMostShardBits, bits_for(points / kSparsePointsPerShard));
  }
  return plan;
}

template <typename State>
class IntervalBins final : public ShardSink {
 public:
  using SparseTable = SparseShardTable<State>;

  // |keep_y_values|: keep every Y value that is not NaN, for
  // visit_with_values().
  explicit IntervalBins(bool keep_y_values = false)
      : keep_y_values_(keep_y_values) {}

  // A kept Y value and its interval, counted from the range's first.
  struct KeptValue {
    std::uint64_t index;
    double y;
  };

  // Bytes a point's kept Y value takes.
  static constexpr std::size_t kValueBytes = sizeof(KeptValue);

  // Bytes of table per interval: a dense slot, and an occupied interval of
  // a sparse range with, at worst, one point of it waiting to be folded.
  static constexpr std::size_t kDenseBytes = sizeof(State);
  static constexpr std::size_t kSparseBytes =
      SparseTable::kEntryBytes + SparseTable::kWaitingBytes;

  // Points a grouped shard gathers before grouping them.
  static constexpr std::size_t kBatchPoints = 4 * kGroupedShardIntervals;

  // Groups of consecutive intervals a sparse shard is dealt, so that
  // sample-sized stretches of X spread over the shards.
  static constexpr unsigned kSparseGroupsPerShard = 16;

  // Lays out one pass over |range| and obtains the dense tables.  Returns
  // kNoMemory when they cannot be had.
  PassStatus prepare(IntervalRange range, const LocatedSample& sample,
                     std::size_t budget_bytes, unsigned workers) {
    range_ = range;
    shards_.clear();
    budget_.reset(budget_bytes);
    const std::uint64_t size = range.end - range.first;
    const std::size_t points = sample.points_in(range);
    const ShardPlan plan =
        plan_shards(size, points, kDenseBytes, budget_bytes, workers);
    dense_ = plan.dense;
    layout_ = {plan.shard_bits, dense_ ? std::vector<std::uint64_t>{}
                                       : sparse_groups(range, sample,
                                                       kSparseGroupsPerShard
                                                           << plan.shard_bits)};
    try {
      shards_.resize(layout_.shards());
      if (dense_) {
        const std::uint64_t per_shard_points = points / layout_.shards() + 1;
        std::size_t used = static_cast<std::size_t>(size) * kDenseBytes;
        for (unsigned s = 0; s < layout_.shards(); ++s) {
          Shard& shard = shards_[s];
          shard.slots = static_cast<std::size_t>(
              (size - s + layout_.shards() - 1) >> plan.shard_bits);
          // Grouping only saves time, so a batch the budget has no room
          // for is done without: the points are then added in order.
          const std::size_t batch_bytes = grouping_bytes(shard.slots);
          shard.grouped =
              4 * shard.slots <=
                  std::min<std::uint64_t>(kBatchPoints, per_shard_points) &&
              used + batch_bytes <= budget_bytes;
          if (shard.grouped)
            used += batch_bytes;
        }
        budget_.charge(used);
      }
    } catch (const std::bad_alloc&) {
      shards_.clear();
      return PassStatus::kNoMemory;
    }
    return PassStatus::kDone;
  }

  // Runs the pass over the range laid out by prepare().
  PassStatus bin(const FieldView& field, const SteppingPlan& plan,
                 unsigned workers,
                 std::size_t most_window_records = kMaxWindowRecords) {
    RoutingJob job{&field,   &plan,   range_,
                   &layout_, workers, most_window_records};
    return route_points(job, this);
  }

  // Visits every occupied interval of the range in increasing order:
  // visit(k, state) for interval k, stopping early when it returns false.
  // Returns false when it was stopped.
  template <typename Visit>
  bool visit(Visit&& visit) const {
    return walk([&](std::uint64_t k, const State& state, const double*,
                    std::size_t) { return visit(k, state); });
  }

  // As visit(), with a copy of the interval's kept Y values, in no
  // particular order, that the visitor may reorder: visit(k, state, values,
  // count).
  template <typename Visit>
  bool visit_with_values(Visit&& visit) const {
    return walk(visit);
  }

  // Lets go of every table.
  void release() {
    shards_.clear();
    shards_.shrink_to_fit();
  }

  // Bytes of tables the pass held at its largest.
  std::size_t used_bytes() const { return budget_.most_held(); }

  PassStatus take(unsigned shard_number, const RoutedPoint* points,
                  std::size_t count) override {
    Shard& shard = shards_[shard_number];
    if (keep_y_values_) {
      if (PassStatus status = keep_values(&shard, points, count);
          status != PassStatus::kDone)
        return status;
    }
    if (!dense_)
      return shard.sparse.take(points, count, &budget_);
    if (count == 0)
      return PassStatus::kDone;
    if (shard.table.size() != shard.slots)
      allocate_dense(&shard);
    if (!shard.grouped) {
      add_in_order(&shard, points, count);
      return PassStatus::kDone;
    }
    while (count > 0) {
      std::size_t now = std::min(count, kBatchPoints - shard.batch.size());
      shard.batch.insert(shard.batch.end(), points, points + now);
      points += now;
      count -= now;
      if (shard.batch.size() == kBatchPoints)
        add_batch(&shard);
    }
    return PassStatus::kDone;
  }

  PassStatus finish(unsigned shard_number) override {
    Shard& shard = shards_[shard_number];
    // Grouped by interval in place: a median needs no other order.
    std::sort(shard.values.begin(), shard.values.end(),
              [](const KeptValue& a, const KeptValue& b) {
                return a.index < b.index;
              });
    if (!dense_)
      return shard.sparse.finish(&budget_);
    if (shard.grouped && !shard.table.empty())
      add_batch(&shard);
    return PassStatus::kDone;
  }

 private:
  // One shard's tables; a pass uses the dense or the sparse members.
  struct alignas(64) Shard {
    std::size_t slots = 0;     // of the dense table
    std::vector<State> table;  // slot j: index j * shards + shard
    bool grouped = false;
    std::vector<RoutedPoint> batch;
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> group_ends;
    SparseTable sparse;
    std::vector<KeptValue> values;  // by interval once finish() is done
    std::size_t value_bytes = 0;    // charged for |values|
  };

  // Calls visit(k, state, values, count) for every occupied interval in
  // increasing order.  Each shard meets its intervals in increasing order
  // too, so one cursor per shard walks its grouped values alongside.
  template <typename Visit>
  bool walk(Visit&& visit) const {
    const std::uint64_t size = range_.end - range_.first;
    const std::uint64_t mask = layout_.shards() - 1;
    std::vector<std::size_t> value_at(layout_.shards(), 0);
    std::vector<double> values;
    auto visit_one = [&](const Shard& shard, std::size_t* at,
                         std::uint64_t index, const State& state) {
      values.clear();
      for (; *at < shard.values.size() && shard.values[*at].index == index;
           ++*at)
        values.push_back(shard.values[*at].y);
      return visit(range_.first + index, state, values.data(), values.size());
    };
    if (dense_) {
      for (std::uint64_t index = 0; index < size; ++index) {
        const Shard& shard = shards_[index & mask];
        if (shard.table.empty())
          continue;  // no point reached the shard
        const State& state = shard.table[index >> layout_.shard_bits];
        if (!state.empty() &&
            !visit_one(shard, &value_at[index & mask], index, state))
          return false;
      }
      return true;
    }
    std::vector<std::size_t> cursor(layout_.shards(), 0);
    const std::vector<std::uint64_t>& starts = layout_.group_starts;
    for (std::size_t group = 0; group < starts.size(); ++group) {
      std::uint64_t end = group + 1 < starts.size() ? starts[group + 1] : size;
      const Shard& shard = shards_[group & mask];
      const SparseTable& table = shard.sparse;
      std::size_t& at = cursor[group & mask];
      for (; at < table.size() && table.index(at) < end; ++at) {
        if (!visit_one(shard, &value_at[group & mask], table.index(at),
                       table.state(at)))
          return false;
      }
    }
    return true;
  }

  // Appends the Y values that are not NaN of |points| with their
  // intervals, the buffer's growth charged to the budget before it is had.
  PassStatus keep_values(Shard* shard, const RoutedPoint* points,
                         std::size_t count) {
    std::vector<KeptValue>& values = shard->values;
    if (values.size() + count > values.capacity()) {
      const std::size_t capacity = std::max<std::size_t>(
          {2 * values.capacity(), values.size() + count, 256});
      const std::size_t bytes = capacity * kValueBytes;
      // The old buffer is held while the new one is filled.
      if (!budget_.charge(bytes))
        return PassStatus::kOverBudget;
      try {
        values.reserve(capacity);
      } catch (const std::bad_alloc&) {
        budget_.refund(bytes);
        return PassStatus::kNoMemory;
      }
      budget_.refund(shard->value_bytes);
      shard->value_bytes = bytes;
    }
    for (std::size_t i = 0; i < count; ++i)
      if (!std::isnan(points[i].y))
        values.push_back({points[i].index, points[i].y});
    return PassStatus::kDone;
  }

  // A dense shard's tables are made by the worker that first feeds it
  // points, so that the pages are first touched by the workers, at once,
  // and near where they are used; a shard that no point reaches never has
  // them, and costs neither their clearing nor their visit.  (Running out
  // of memory here throws; the pass reports it, still before the output is
  // created.)
  void allocate_dense(Shard* shard) const {
    shard->table.assign(shard->slots, State{});
    if (shard->grouped) {
      shard->batch.reserve(kBatchPoints);
      shard->order.resize(kBatchPoints);
      shard->group_ends.resize(shard->slots);
    }
  }

  // What a grouped shard of |slots| slots holds beside its table.
  static std::size_t grouping_bytes(std::size_t slots) {
    return kBatchPoints * (sizeof(RoutedPoint) + sizeof(std::uint32_t)) +
           slots * sizeof(std::uint32_t);
  }

  static std::vector<std::uint64_t> sparse_groups(IntervalRange range,
                                                  const LocatedSample& sample,
                                                  std::size_t groups) {
    auto low = std::lower_bound(sample.intervals.begin(),
                                sample.intervals.end(), range.first);
    auto high = std::lower_bound(low, sample.intervals.end(), range.end);
    std::vector<std::uint64_t> starts = {0};
    const auto in_range = static_cast<std::size_t>(high - low);
    for (std::size_t g = 1; g < groups && in_range > 0; ++g) {
      std::uint64_t start =
          low[static_cast<long>(in_range * g / groups)] - range.first;
      if (start > starts.back())
        starts.push_back(start);
    }
    return starts;
  }

  // Points of one interval that follow each other share its State in
  // registers; others load and store it.
  void add_in_order(Shard* shard, const RoutedPoint* points,
                    std::size_t count) const {
    if (count == 0)
      return;
    const unsigned bits = layout_.shard_bits;
    std::uint64_t current = points[0].index;
    State state = shard->table[current >> bits];
    for (std::size_t i = 0; i < count; ++i) {
      if (points[i].index != current) {
        shard->table[current >> bits] = state;
        current = points[i].index;
        state = shard->table[current >> bits];
      }
      state.add(points[i].x, points[i].y);
    }
    shard->table[current >> bits] = state;
  }

  // Groups the batch by interval, keeping file order within each, and adds
  // every group with its State in registers.
  void add_batch(Shard* shard) const {
    auto& batch = shard->batch;
    const unsigned bits = layout_.shard_bits;
    std::uint32_t* ends = shard->group_ends.data();
    const std::size_t slots = shard->group_ends.size();
    std::fill(ends, ends + slots, 0u);
    for (const RoutedPoint& point : batch)
      ++ends[point.index >> bits];
    std::uint32_t at = 0;
    for (std::size_t slot = 0; slot < slots; ++slot) {
      std::uint32_t members = ends[slot];
      ends[slot] = at;
      at += members;
    }
    std::uint32_t* order = shard->order.data();
    for (std::size_t i = 0; i < batch.size(); ++i)
      order[ends[batch[i].index >> bits]++] = static_cast<std::uint32_t>(i);
    std::uint32_t begin = 0;
    for (std::size_t slot = 0; slot < slots; ++slot) {
      const std::uint32_t end = ends[slot];
      if (begin == end)
        continue;
      State state = shard->table[slot];
      for (std::uint32_t j = begin; j < end; ++j)
        state.add(batch[order[j]].x, batch[order[j]].y);
      shard->table[slot] = state;
      begin = end;
    }
    batch.clear();
  }

  bool keep_y_values_ = false;
  IntervalRange range_{0, 0};
  ShardLayout layout_;
  bool dense_ = true;
  std::vector<Shard> shards_;
  TableBudget budget_;
};

#endif  // VELMARIT_TRANSFORM_INTERVAL_BINS_H_
