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
// in the batch.  A sparse range keeps hash tables of the occupied
// intervals only, each shard's table charged to one shared memory budget;
// a pass that would exceed it ends with kOverBudget.

#ifndef VELMARIT_TRANSFORM_INTERVAL_BINS_H_
#define VELMARIT_TRANSFORM_INTERVAL_BINS_H_

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "point_field/record_reader.h"
#include "transform/point_routing.h"
#include "transform/record_windows.h"
#include "transform/stepping_plan.h"

// The sample of X coordinates taken by the bounds pass, located: the
// intervals of every stride-th record, sorted.  It tells how many points
// a range of intervals holds, give or take a stride.
struct LocatedSample {
  std::vector<std::uint64_t> intervals;  // sorted; kNoInterval left out
  std::size_t stride = 1;

  std::size_t points_in(IntervalRange range) const {
    auto low =
        std::lower_bound(intervals.begin(), intervals.end(), range.first);
    auto high = std::lower_bound(low, intervals.end(), range.end);
    return static_cast<std::size_t>(high - low) * stride;
  }
};

// Locates the X of every stride-th record.
inline LocatedSample locate_sample(const SteppingPlan& plan,
                                   const std::vector<double>& xs,
                                   std::size_t stride) {
  LocatedSample sample;
  sample.stride = stride;
  for (double x : xs) {
    if (std::uint64_t k = locate_interval(plan, x); k != kNoInterval)
      sample.intervals.push_back(k);
  }
  std::sort(sample.intervals.begin(), sample.intervals.end());
  return sample;
}

// Whether a range of |intervals| holding about |points| points keeps one
// table slot per interval (memory permitting) rather than a hash table.
inline bool range_is_dense(std::uint64_t intervals, std::size_t points) {
  return intervals <= std::max<std::uint64_t>(std::uint64_t{1} << 16,
                                              2 * std::uint64_t{points});
}

template <typename State>
class IntervalBins final : public ShardSink {
 public:
  // Sizes of the tables, per interval they hold.
  static constexpr std::size_t kDenseBytes = sizeof(State);

  struct SparseEntry {
    std::uint64_t key;  // index + 1 within the range; 0 marks a free slot
    State state;
  };

  // Sparse tables stay at most three quarters full, and grow by doubling.
  static constexpr std::size_t kSparseBytes = 2 * sizeof(SparseEntry);

  // Points a grouped shard gathers before grouping them.
  static constexpr std::size_t kBatchPoints = 1 << 13;

  // Lays out one pass over |range| and obtains the dense tables.  Returns
  // kNoMemory when they cannot be had.
  PassStatus prepare(IntervalRange range, const LocatedSample& sample,
                     std::size_t budget_bytes, unsigned workers) {
    range_ = range;
    shards_.clear();
    budget_bytes_ = budget_bytes;
    used_bytes_.store(0, std::memory_order_relaxed);
    const std::uint64_t size = range.end - range.first;
    const std::size_t points = sample.points_in(range);
    dense_ = range_is_dense(size, points) && size <= budget_bytes / kDenseBytes;
    // Enough shards that every worker finds one to feed, and, in a dense
    // range, that each shard's intervals are few enough to group.
    unsigned bits =
        static_cast<unsigned>(std::bit_width(std::max(1u, 4 * workers) - 1));
    if (dense_) {
      bits = std::max(bits, static_cast<unsigned>(
                                std::bit_width(size / (kBatchPoints / 4))));
      bits =
          std::min({bits, 8u, static_cast<unsigned>(std::bit_width(size - 1))});
      layout_ = {bits, {}};
    } else {
      // Many shards, so that each shard's table stays within a core's
      // caches as its entries are hit at random; but a few hundred points
      // a shard at least, since each table costs memory even when it holds
      // a single interval.
      bits = std::min(8u, static_cast<unsigned>(std::bit_width(points / 256)));
      layout_ = {bits, sparse_groups(range, sample, 16u << bits)};
    }
    try {
      shards_.resize(layout_.shards());
      if (dense_) {
        const std::uint64_t per_shard_points = points / layout_.shards() + 1;
        for (unsigned s = 0; s < layout_.shards(); ++s) {
          Shard& shard = shards_[s];
          shard.slots = static_cast<std::size_t>(
              (size - s + layout_.shards() - 1) >> bits);
          shard.grouped =
              4 * shard.slots <=
              std::min<std::uint64_t>(kBatchPoints, per_shard_points);
        }
        used_bytes_.store(static_cast<std::size_t>(size) * kDenseBytes);
      } else if (points / 4 * 5 * kSparseBytes <= budget_bytes / 2) {
        // Tables sized for the points the sample promises, a quarter more
        // for its error, are not rebuilt as they fill.
        const std::size_t per_shard = points / layout_.shards() / 4 * 5 + 16;
        for (Shard& shard : shards_)
          reserve_sparse(&shard, per_shard);
      }
    } catch (const std::bad_alloc&) {
      shards_.clear();
      return PassStatus::kNoMemory;
    }
    return PassStatus::kDone;
  }

  // Runs the pass over the range laid out by prepare().
  PassStatus bin(const RecordReader& reader, const SteppingPlan& plan,
                 unsigned workers) {
    RoutingJob job{&reader, &plan, range_, &layout_, workers};
    return route_points(job, this);
  }

  // Visits every occupied interval of the range in increasing order:
  // visit(k, state) for interval k, stopping early when it returns false.
  // Returns false when it was stopped.
  template <typename Visit>
  bool visit(Visit&& visit) const {
    const std::uint64_t size = range_.end - range_.first;
    const std::uint64_t mask = layout_.shards() - 1;
    if (dense_) {
      for (std::uint64_t index = 0; index < size; ++index) {
        const State& state =
            shards_[index & mask].table[index >> layout_.shard_bits];
        if (!state.empty() && !visit(range_.first + index, state))
          return false;
      }
      return true;
    }
    std::vector<std::size_t> cursor(layout_.shards(), 0);
    const std::vector<std::uint64_t>& starts = layout_.group_starts;
    for (std::size_t group = 0; group < starts.size(); ++group) {
      std::uint64_t end = group + 1 < starts.size() ? starts[group + 1] : size;
      const Shard& shard = shards_[group & mask];
      std::size_t& at = cursor[group & mask];
      for (; at < shard.occupied && shard.entries[at].key - 1 < end; ++at) {
        if (!visit(range_.first + shard.entries[at].key - 1,
                   shard.entries[at].state))
          return false;
      }
    }
    return true;
  }

  // Lets go of every table.
  void release() {
    shards_.clear();
    shards_.shrink_to_fit();
  }

  // Bytes of tables the pass held at its largest.
  std::size_t used_bytes() const {
    return used_bytes_.load(std::memory_order_relaxed);
  }

  PassStatus take(unsigned shard_number, const RoutedPoint* points,
                  std::size_t count) override {
    Shard& shard = shards_[shard_number];
    if (!dense_)
      return add_sparse(&shard, points, count);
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
    if (dense_) {
      if (shard.table.size() != shard.slots)
        allocate_dense(&shard);
      if (shard.grouped)
        add_batch(&shard);
      return PassStatus::kDone;
    }
    // The occupied entries to the front, in interval order.
    std::size_t occupied = 0;
    for (std::size_t i = 0; i < shard.entries.size(); ++i) {
      if (shard.entries[i].key != 0)
        shard.entries[occupied++] = shard.entries[i];
    }
    std::sort(shard.entries.begin(),
              shard.entries.begin() + static_cast<long>(occupied),
              [](const SparseEntry& a, const SparseEntry& b) {
                return a.key < b.key;
              });
    shard.occupied = occupied;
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
    // A hash table until finish(), then the occupied entries in order.
    std::vector<SparseEntry> entries;
    std::size_t occupied = 0;  // entries in use
  };

  // A dense shard's tables are made by the worker that first feeds it, so
  // that the pages are first touched by the workers, at once, and near
  // where they are used.  (Running out of memory here throws; the pass
  // reports it, still before the output is created.)
  void allocate_dense(Shard* shard) const {
    shard->table.assign(shard->slots, State{});
    if (shard->grouped) {
      shard->batch.reserve(kBatchPoints);
      shard->order.resize(kBatchPoints);
      shard->group_ends.resize(shard->slots);
    }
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

  static std::size_t slot_of(std::uint64_t key, std::size_t mask) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
  }

  // Makes room for |entries| occupied intervals, charging the budget.
  bool reserve_sparse(Shard* shard, std::size_t entries) {
    std::size_t capacity = std::max<std::size_t>(16, shard->entries.size());
    while (3 * capacity < 4 * entries)
      capacity *= 2;
    if (capacity == shard->entries.size())
      return true;
    std::size_t added =
        (capacity - shard->entries.size()) * sizeof(SparseEntry);
    if (used_bytes_.fetch_add(added, std::memory_order_relaxed) + added >
        budget_bytes_)
      return false;
    std::vector<SparseEntry> old(capacity, SparseEntry{0, State{}});
    old.swap(shard->entries);
    const std::size_t mask = capacity - 1;
    for (const SparseEntry& entry : old) {
      if (entry.key == 0)
        continue;
      std::size_t slot = slot_of(entry.key, mask);
      while (shard->entries[slot].key != 0)
        slot = (slot + 1) & mask;
      shard->entries[slot] = entry;
    }
    return true;
  }

  PassStatus add_sparse(Shard* shard, const RoutedPoint* points,
                        std::size_t count) {
    for (std::size_t i = 0; i < count;) {
      if (4 * (shard->occupied + 1) > 3 * shard->entries.size() &&
          !reserve_sparse(shard, shard->occupied + 1))
        return PassStatus::kOverBudget;
      const std::uint64_t key = points[i].index + 1;
      const std::size_t mask = shard->entries.size() - 1;
      std::size_t slot = slot_of(key, mask);
      while (shard->entries[slot].key != key && shard->entries[slot].key != 0)
        slot = (slot + 1) & mask;
      SparseEntry& entry = shard->entries[slot];
      if (entry.key == 0) {
        entry.key = key;
        ++shard->occupied;
      }
      // The interval's later points in this run share its State.
      State state = entry.state;
      for (; i < count && points[i].index + 1 == key; ++i)
        state.add(points[i].x, points[i].y);
      entry.state = state;
    }
    return PassStatus::kDone;
  }

  IntervalRange range_{0, 0};
  ShardLayout layout_;
  bool dense_ = true;
  std::vector<Shard> shards_;
  std::size_t budget_bytes_ = 0;
  std::atomic<std::size_t> used_bytes_{0};
};

#endif  // VELMARIT_TRANSFORM_INTERVAL_BINS_H_
