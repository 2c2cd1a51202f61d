// One owner's table in a dense range: a State for every interval it owns,
// in order, made when its first point arrives, so that the pages are first
// touched by the worker that fills them, and never for an owner that no
// point reaches.
//
// Points come located: each with its slot, the interval counted from the
// owner's first.  They are added in arrival order, which is file order.
// When the owner's points come many to an interval, they wait in a batch
// that is then grouped by interval, stably, so that an interval's State
// stays in registers over all of its points in the batch; with few points
// to an interval the grouping costs more than it saves, and the points are
// added as they come.

#ifndef VELMARIT_TRANSFORM_DENSE_SHARD_TABLE_H_
#define VELMARIT_TRANSFORM_DENSE_SHARD_TABLE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "transform/point_routing.h"

template <typename State>
class DenseShardTable {
 public:
  // Points a grouping table gathers before it groups them.
  static constexpr std::size_t kBatchPoints = 1 << 13;
  // Grouping pays from this many points to an interval in a batch on.
  static constexpr std::size_t kGroupedPointsPerInterval = 4;

  // Whether a table of |slots| intervals that expects about |points|
  // points should group them.
  static bool worth_grouping(std::size_t slots, std::size_t points) {
    return kGroupedPointsPerInterval * slots <= std::min(kBatchPoints, points);
  }

  // Bytes a grouping table of |slots| intervals holds beside its States.
  static std::size_t grouping_bytes(std::size_t slots) {
    return kBatchPoints * (2 * sizeof(OwnedPoint) + sizeof(std::uint32_t)) +
           slots * sizeof(std::uint32_t);
  }

  // Sets the table's size and way of adding; allocates nothing.
  void lay_out(std::size_t slots, bool grouped) {
    slots_ = slots;
    grouped_ = grouped;
  }

  std::size_t slots() const { return slots_; }

  // False until the first point arrived: no State has been made then.
  bool allocated() const { return !table_.empty(); }

  const State& state(std::size_t slot) const { return table_[slot]; }

  // Adds points[i] to the State of slot slots[i] for i < count, in order.
  // (Running out of memory for the table throws; the pass reports it.)
  void take(const OwnedPoint* points, const std::uint32_t* slots,
            std::size_t count) {
    if (count == 0)
      return;
    if (!allocated())
      allocate();
    if (!grouped_) {
      if (has_nan(points, count))
        add_in_order<kMayBeNan>(points, slots, count);
      else
        add_in_order<kNumbers>(points, slots, count);
      return;
    }
    std::uint32_t* members = group_ends_.data();
    while (count > 0) {
      const std::size_t now = std::min(count, kBatchPoints - waiting_);
      std::copy(points, points + now, batch_.data() + waiting_);
      batch_has_nan_ = batch_has_nan_ || has_nan(points, now);
      std::uint32_t* slot_of = batch_slots_.data() + waiting_;
      for (std::size_t i = 0; i < now; ++i) {
        slot_of[i] = slots[i];
        ++members[slots[i]];
      }
      waiting_ += now;
      points += now;
      slots += now;
      count -= now;
      if (waiting_ == kBatchPoints)
        add_batch();
    }
  }

  // Adds the points still waiting.
  void finish() {
    if (waiting_ > 0)
      add_batch();
  }

 private:
  void allocate() {
    table_.assign(slots_, State{});
    if (grouped_) {
      batch_.resize(kBatchPoints);
      batch_slots_.resize(kBatchPoints);
      grouped_points_.resize(kBatchPoints);
      group_ends_.assign(slots_, 0);
    }
  }

  // Whether the points a loop adds are known to hold no NaN.  Most fields
  // hold none, and a State that can add numbers without testing each one
  // (CentroidSums::add_numbers) has the x87 load them straight from the
  // points.
  enum Values { kMayBeNan, kNumbers };

  static bool has_nan(const OwnedPoint* points, std::size_t count) {
    bool nan = false;
    for (std::size_t i = 0; i < count; ++i)
      nan |= (points[i].x != points[i].x) | (points[i].y != points[i].y);
    return nan;
  }

  // A State's addition of one point; of a point of numbers without the
  // tests for NaN, where the State has such an addition.
  template <Values kind>
  static void add_point(State* state, const OwnedPoint& point) {
    if constexpr (kind == kNumbers &&
                  requires { state->add_numbers(point.x, point.y); })
      state->add_numbers(point.x, point.y);
    else
      state->add(point.x, point.y);
  }

  // Points of one interval that follow each other share its State in
  // registers; others load and store it.
  template <Values kind>
  void add_in_order(const OwnedPoint* points, const std::uint32_t* slots,
                    std::size_t count) {
    std::uint32_t current = slots[0];
    State state = table_[current];
    for (std::size_t i = 0; i < count; ++i) {
      if (slots[i] != current) {
        table_[current] = state;
        current = slots[i];
        state = table_[current];
      }
      add_point<kind>(&state, points[i]);
    }
    table_[current] = state;
  }

  // Groups the waiting points by interval, keeping file order within each
  // (a counting sort, the counts kept as they came), and adds every group
  // with its State in registers.
  void add_batch() {
    if (batch_has_nan_)
      add_batch<kMayBeNan>();
    else
      add_batch<kNumbers>();
    batch_has_nan_ = false;
  }

  template <Values kind>
  void add_batch() {
    std::uint32_t* ends = group_ends_.data();
    std::uint32_t at = 0;
    for (std::size_t slot = 0; slot < slots_; ++slot) {
      const std::uint32_t members = ends[slot];
      ends[slot] = at;
      at += members;
    }
    const std::uint32_t* slot_of = batch_slots_.data();
    const OwnedPoint* batch = batch_.data();
    OwnedPoint* grouped = grouped_points_.data();
    for (std::size_t i = 0; i < waiting_; ++i)
      grouped[ends[slot_of[i]]++] = batch[i];
    std::uint32_t begin = 0;
    for (std::size_t slot = 0; slot < slots_; ++slot) {
      const std::uint32_t end = ends[slot];
      ends[slot] = 0;  // the next batch's count
      if (begin == end)
        continue;
      State state = table_[slot];
      for (std::uint32_t j = begin; j < end; ++j)
        add_point<kind>(&state, grouped[j]);
      table_[slot] = state;
      begin = end;
    }
    waiting_ = 0;
  }

  std::size_t slots_ = 0;
  bool grouped_ = false;
  std::vector<State> table_;
  std::vector<OwnedPoint> batch_;
  std::vector<std::uint32_t> batch_slots_;
  std::vector<OwnedPoint> grouped_points_;  // the batch by interval
  std::vector<std::uint32_t> group_ends_;   // members, then group ends
  std::size_t waiting_ = 0;
  bool batch_has_nan_ = false;  // of the points waiting
};

#endif  // VELMARIT_TRANSFORM_DENSE_SHARD_TABLE_H_
