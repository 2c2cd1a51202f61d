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
// one table slot per interval, in owners of contiguous intervals that
// locate their own points (interval_owners.h, dense_shard_table.h).  A
// sparse range keeps sorted tables of the occupied intervals only
// (sparse_shard_table.h), each shard's table charged to one shared memory
// budget; a pass that would exceed it ends with kOverBudget.
//
// What the bins hand on may also be a Row per occupied interval, made of
// its State by a Summary, which offers
//   using Row = ...;  // trivially copyable
//   Row row(std::uint64_t k, const State& state) const;  // of interval k
// A sparse shard then makes its rows on the worker that finishes it and
// lets go of its table there, so that the thread that walks the bins only
// hands rows on in order: the divisions of velmarit's centroids, a
// million for a million lone points, are done on every worker.  The rows
// are charged to the budget beside the table they are made of; a shard
// whose rows the budget has no room for keeps its table, and the walk
// makes its rows instead, with the same bits.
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
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "point_field/field_view.h"
#include "point_field/record_index.h"
#include "transform/dense_shard_table.h"
#include "transform/interval_owners.h"
#include "transform/located_sample.h"
#include "transform/point_routing.h"
#include "transform/record_windows.h"
#include "transform/sparse_shard_table.h"
#include "transform/stepping_plan.h"
#include "transform/table_budget.h"

// Whether a range of |intervals| holding about |points| points keeps one
// table slot per interval (memory permitting) rather than a table of the
// occupied intervals only.
inline bool range_is_dense(std::uint64_t intervals, RecordIndex points) {
  // A small range is dense whatever its points: its table is small too.
  constexpr std::uint64_t kAlwaysDenseIntervals = std::uint64_t{1} << 16;
  // Beyond that, dense while most intervals can hold a point.
  constexpr std::uint64_t kDenseIntervalsPerPoint = 2;
  return intervals <=
         std::max(kAlwaysDenseIntervals, kDenseIntervalsPerPoint * points);
}

// How one pass lays out its shards: dense owners, as many as asked (or
// fewer, when the sample has fewer distinct intervals), or 2^shard_bits
// sparse shards.
struct ShardPlan {
  bool dense = true;
  unsigned owners = 1;
  unsigned shard_bits = 0;
};

// Owners of a dense range per worker: each worker feeds its own first, and
// equal shares of the sample keep them about equally busy.
inline constexpr unsigned kOwnersPerWorker = 1;
// Routing numbers shards in 16 bits; a few hundred are plenty.
inline constexpr unsigned kMostShardBits = 8;
// A sparse table merges every batch into all it holds, so many small
// tables are better than a few large ones; but each costs memory
// even when it holds one interval, hence a few hundred points a shard.
inline constexpr std::size_t kSparsePointsPerShard = 256;

// Plans a pass over |intervals| intervals holding about |points| points,
// with dense tables of |dense_bytes| an interval when |budget_bytes| holds
// them.
inline ShardPlan plan_shards(std::uint64_t intervals, RecordIndex points,
                             std::size_t dense_bytes, std::size_t budget_bytes,
                             unsigned workers) {
  ShardPlan plan;
  plan.dense = range_is_dense(intervals, points) &&
               intervals <= budget_bytes / dense_bytes;
  const auto bits_for = [](std::uint64_t count) {
    return static_cast<unsigned>(std::bit_width(count));
  };
  if (plan.dense) {
    plan.owners = static_cast<unsigned>(std::min<std::uint64_t>(
        {std::uint64_t{kOwnersPerWorker} * std::max(1u, workers), kMostOwners,
         intervals}));
  } else {
    plan.shard_bits =
        std::min(kMostShardBits, bits_for(points / kSparsePointsPerShard));
  }
  return plan;
}

// Bins without a Summary hand on their States only.
struct NoSummary {
  using Row = char;  // no row is ever made
};

template <typename State, typename Summary = NoSummary>
class IntervalBins final : public ShardSink, public OwnerSink {
 public:
  using DenseTable = DenseShardTable<State>;
  using SparseTable = SparseShardTable<State>;
  using Row = typename Summary::Row;

  static constexpr bool kMakesRows = !std::is_same_v<Summary, NoSummary>;

  // |keep_y_values|: keep every Y value that is not NaN, for
  // visit_with_values(); sparse shards then keep their tables, and their
  // rows are made by the walk.
  explicit IntervalBins(bool keep_y_values = false, Summary summary = {})
      : keep_y_values_(keep_y_values), summary_(summary) {}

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
    const RecordIndex points = sample.points_in(range);
    const ShardPlan plan =
        plan_shards(size, points, kDenseBytes, budget_bytes, workers);
    dense_ = plan.dense;
    try {
      if (dense_) {
        owners_ = IntervalOwners{};
        owners_.starts = owner_starts(range, sample, plan.owners);
        shards_.resize(owners_.count());
        // Grouping asks only whether a batch fills: a size_t says that.
        const std::size_t per_owner_points =
            size_at_most(points / owners_.count() + 1);
        // Beside the tables: each owner's slots of a window's points, and
        // the router's guess table at its largest.
        std::size_t used =
            static_cast<std::size_t>(size) * kDenseBytes +
            owners_.count() * kMaxWindowRecords * sizeof(std::uint32_t) +
            (std::size_t{1} << kOwnerGuessBits);
        for (unsigned o = 0; o < owners_.count(); ++o) {
          const auto slots = static_cast<std::size_t>(owners_.intervals_of(o));
          // Grouping only saves time, so a batch the budget has no room
          // for is done without: the points are then added in order.
          const std::size_t batch_bytes = DenseTable::grouping_bytes(slots);
          const bool grouped =
              DenseTable::worth_grouping(slots, per_owner_points) &&
              used + batch_bytes <= budget_bytes;
          if (grouped)
            used += batch_bytes;
          shards_[o].dense.lay_out(slots, grouped);
        }
        budget_.charge(used);
      } else {
        layout_ = {plan.shard_bits,
                   sparse_groups(range, sample,
                                 kSparseGroupsPerShard << plan.shard_bits)};
        shards_.resize(layout_.shards());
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
    plan_ = &plan;
    RoutingJob job{&field,
                   &plan,
                   range_,
                   &layout_,
                   &owners_,
                   workers,
                   most_window_records};
    if (!dense_)
      return route_points(job, static_cast<ShardSink*>(this));
    try {
      place_owners(plan, range_, &owners_);
      // A take brings at most a window's points.
      const std::size_t window = routing_window_records(
          field.point_count(), workers, most_window_records);
      for (Shard& shard : shards_)
        shard.slots_of.resize(window);
    } catch (const std::bad_alloc&) {
      return PassStatus::kNoMemory;
    }
    return route_points(job, static_cast<OwnerSink*>(this));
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

  // Visits the rows of every occupied interval in increasing order, a run
  // of consecutive ones at a time: visit(rows, count), stopping early when
  // it returns false.  Returns false when it was stopped.
  template <typename Visit>
  bool visit_rows(Visit&& visit) const {
    static_assert(kMakesRows, "rows are made by a Summary");
    RowBatch batch;
    const auto hand_on = [&] {
      const bool going_on = batch.count == 0 || visit(batch.rows, batch.count);
      batch.count = 0;
      return going_on;
    };
    const auto add = [&](std::uint64_t k, const State& state) {
      batch.rows[batch.count++] = summary_.row(k, state);
      return batch.count < kRowBatch || hand_on();
    };
    if (dense_)
      return walk_dense([&](std::uint64_t k, const State& state, const double*,
                            std::size_t) { return add(k, state); }) &&
             hand_on();
    const std::uint64_t size = range_.end - range_.first;
    const std::uint64_t mask = layout_.shards() - 1;
    std::vector<std::size_t> cursor(layout_.shards(), 0);
    const std::vector<std::uint64_t>& starts = layout_.group_starts;
    for (std::size_t group = 0; group < starts.size(); ++group) {
      const std::uint64_t end =
          group + 1 < starts.size() ? starts[group + 1] : size;
      // The mask is below the shard count, itself a size_t.
      const auto index = static_cast<std::size_t>(group & mask);
      const Shard& shard = shards_[index];
      std::size_t& at = cursor[index];
      if (shard.rows != nullptr) {
        // The shard's rows of the group are consecutive: handed on where
        // they are.
        const std::size_t begin = at;
        at = shard.group_row_ends[group >> layout_.shard_bits];
        if (at > begin &&
            !(hand_on() && visit(shard.rows.get() + begin, at - begin)))
          return false;
        continue;
      }
      const SparseTable& table = shard.sparse;
      for (; at < table.size() && table.index(at) < end; ++at) {
        if (!add(range_.first + table.index(at), table.state(at)))
          return false;
      }
    }
    return hand_on();
  }

  // Lets go of every table.
  void release() {
    shards_.clear();
    shards_.shrink_to_fit();
  }

  // Bytes of tables the pass held at its largest.
  std::size_t used_bytes() const { return budget_.most_held(); }

  // Sparse shards whose rows were made on their workers, and those that
  // hold points but kept their tables, whose rows the walk makes.
  std::size_t shards_with_rows() const {
    return static_cast<std::size_t>(std::count_if(
        shards_.begin(), shards_.end(),
        [](const Shard& shard) { return shard.rows != nullptr; }));
  }

  std::size_t shards_with_tables() const {
    return static_cast<std::size_t>(std::count_if(
        shards_.begin(), shards_.end(),
        [](const Shard& shard) { return shard.sparse.size() > 0; }));
  }

  // A sparse shard's points, located by the router.
  PassStatus take(unsigned shard_number, const RoutedPoint* points,
                  std::size_t count) override {
    Shard& shard = shards_[shard_number];
    if (keep_y_values_) {
      if (PassStatus status = keep_values(
              &shard, count, [&](std::size_t i) { return points[i].index; },
              [&](std::size_t i) { return points[i].y; });
          status != PassStatus::kDone)
        return status;
    }
    return shard.sparse.take(points, count, &budget_);
  }

  // A dense owner's points, located here: the router found the owner by X
  // alone, and every point lies in one of the owner's intervals.
  PassStatus take(unsigned owner, const OwnedPoint* points,
                  std::size_t count) override {
    Shard& shard = shards_[owner];
    std::uint32_t* slots = shard.slots_of.data();
    const std::uint64_t first = range_.first + owners_.starts[owner];
    locate_all_in_owner(*plan_, owners_, owner, first, points, count, slots);
    if (keep_y_values_) {
      const std::uint64_t start = owners_.starts[owner];
      if (PassStatus status = keep_values(
              &shard, count, [&](std::size_t i) { return start + slots[i]; },
              [&](std::size_t i) { return points[i].y; });
          status != PassStatus::kDone)
        return status;
    }
    shard.dense.take(points, slots, count);
    return PassStatus::kDone;
  }

  PassStatus finish(unsigned shard_number) override {
    Shard& shard = shards_[shard_number];
    // Grouped by interval in place: a median needs no other order.
    std::sort(shard.values.begin(), shard.values.end(),
              [](const KeptValue& a, const KeptValue& b) {
                return a.index < b.index;
              });
    if (!dense_) {
      const PassStatus status = shard.sparse.finish(&budget_);
      if constexpr (kMakesRows) {
        if (status == PassStatus::kDone && !keep_y_values_)
          make_rows(shard_number, &shard);
      }
      return status;
    }
    shard.dense.finish();
    return PassStatus::kDone;
  }

 private:
  // One shard's tables; a pass uses the dense or the sparse members.
  struct alignas(64) Shard {
    DenseTable dense;
    std::vector<std::uint32_t> slots_of;  // of a window's points, in dense
    SparseTable sparse;
    std::vector<KeptValue> values;  // by interval once finish() is done
    std::size_t value_bytes = 0;    // charged for |values|
    // A sparse shard's rows, made in place of its table, null while the
    // table stands, and where the rows of each of its groups end, in the
    // order of the groups.
    std::unique_ptr<Row[]> rows;
    std::vector<std::size_t> group_row_ends;
  };

  // Rows the walk gathers from States before it hands them on: enough to
  // make the visitor's call rare, few enough to stay in the first cache
  // level.
  static constexpr std::size_t kRowBatch = 256;

  struct RowBatch {
    Row rows[kRowBatch];
    std::size_t count = 0;
  };

  // Makes the rows of finished sparse shard |number| and lets go of its
  // table, when the budget has room for the rows beside the table;
  // otherwise the table stays, and the walk makes the rows.
  void make_rows(unsigned number, Shard* shard) {
    SparseTable& table = shard->sparse;
    const std::size_t count = table.size();
    const std::vector<std::uint64_t>& starts = layout_.group_starts;
    // The shard is dealt groups number, number + shards, and so on.
    const std::size_t groups =
        (starts.size() + layout_.shards() - 1 - number) >> layout_.shard_bits;
    const std::size_t bytes =
        count * sizeof(Row) + groups * sizeof(std::size_t);
    if (count == 0 || !budget_.charge(bytes))
      return;
    try {
      shard->rows = std::make_unique_for_overwrite<Row[]>(count);
      shard->group_row_ends.reserve(groups);
    } catch (const std::bad_alloc&) {
      shard->rows.reset();
      budget_.refund(bytes);
      return;
    }
    const std::uint64_t size = range_.end - range_.first;
    std::size_t at = 0;
    for (std::size_t group = number; group < starts.size();
         group += layout_.shards()) {
      const std::uint64_t end =
          group + 1 < starts.size() ? starts[group + 1] : size;
      for (; at < count && table.index(at) < end; ++at)
        shard->rows[at] =
            summary_.row(range_.first + table.index(at), table.state(at));
      shard->group_row_ends.push_back(at);
    }
    table.release(&budget_);
  }

  // Gives visit(k, state, values, count) the next occupied interval of
  // |shard|, |index| counted from the range's first, with its kept values,
  // which the shard's cursor *at walks alongside its intervals.
  template <typename Visit>
  bool visit_one(Visit& visit, const Shard& shard, std::size_t* at,
                 std::uint64_t index, const State& state,
                 std::vector<double>* values) const {
    values->clear();
    for (; *at < shard.values.size() && shard.values[*at].index == index; ++*at)
      values->push_back(shard.values[*at].y);
    return visit(range_.first + index, state, values->data(), values->size());
  }

  // walk() over a dense range: the owners' slots in order.
  template <typename Visit>
  bool walk_dense(Visit&& visit) const {
    std::vector<double> values;
    for (unsigned o = 0; o < owners_.count(); ++o) {
      const DenseTable& table = shards_[o].dense;
      if (!table.allocated())
        continue;  // no point reached the owner
      std::size_t value_at = 0;
      for (std::size_t slot = 0; slot < table.slots(); ++slot) {
        const State& state = table.state(slot);
        if (!state.empty() &&
            !visit_one(visit, shards_[o], &value_at, owners_.starts[o] + slot,
                       state, &values))
          return false;
      }
    }
    return true;
  }

  // Calls visit(k, state, values, count) for every occupied interval in
  // increasing order.  Each shard meets its intervals in increasing order
  // too, so one cursor per shard walks its grouped values alongside.  A
  // sparse shard that made its rows has no States left: with a Summary,
  // only visit_rows() sees every interval.
  template <typename Visit>
  bool walk(Visit&& visit) const {
    if (dense_)
      return walk_dense(visit);
    const std::uint64_t size = range_.end - range_.first;
    const std::size_t mask = layout_.shards() - 1;
    std::vector<std::size_t> value_at(shards_.size(), 0);
    std::vector<double> values;
    std::vector<std::size_t> cursor(layout_.shards(), 0);
    const std::vector<std::uint64_t>& starts = layout_.group_starts;
    for (std::size_t group = 0; group < starts.size(); ++group) {
      std::uint64_t end = group + 1 < starts.size() ? starts[group + 1] : size;
      const Shard& shard = shards_[group & mask];
      const SparseTable& table = shard.sparse;
      std::size_t& at = cursor[group & mask];
      for (; at < table.size() && table.index(at) < end; ++at) {
        if (!visit_one(visit, shard, &value_at[group & mask], table.index(at),
                       table.state(at), &values))
          return false;
      }
    }
    return true;
  }

  // Appends the Y values that are not NaN of |count| points, y_of(i) with
  // its interval index_of(i), the buffer's growth charged to the budget
  // before it is had.
  template <typename IndexOf, typename YOf>
  PassStatus keep_values(Shard* shard, std::size_t count, IndexOf index_of,
                         YOf y_of) {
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
      if (!std::isnan(y_of(i)))
        values.push_back({index_of(i), y_of(i)});
    return PassStatus::kDone;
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

  bool keep_y_values_ = false;
  [[no_unique_address]] Summary summary_;
  IntervalRange range_{0, 0};
  const SteppingPlan* plan_ = nullptr;
  ShardLayout layout_;     // of a sparse range
  IntervalOwners owners_;  // of a dense range
  bool dense_ = true;
  std::vector<Shard> shards_;
  TableBudget budget_;
};

#endif  // VELMARIT_TRANSFORM_INTERVAL_BINS_H_
