// One shard's table in a sparse range: the occupied intervals only, as a
// sorted array of entries, so that its memory grows with the intervals that
// hold points, never with the points.
//
// Most intervals of a sparse range hold one point, so an entry is that
// point: its interval, its X and its Y, 24 bytes, from which the interval's
// State follows by adding the point to an empty State.  An interval that
// takes a second point gets a State of its own, in an array whose positions
// never move; its entry then holds a NaN as X, which no point of an
// interval has, and the State's position in place of Y.  The interval's
// sums are thus those of its points added in order from empty, bit for
// bit, however they are kept.
//
// Points wait, in arrival order, in a bounded batch.  A full batch is
// grouped by interval (stably, so each interval keeps its file order) and
// merged into the table: each group joins its interval's entry or becomes a
// new one.  Every point in the table came before every point waiting, so
// each State sees its points in file order.  Only the few hot intervals
// (below) skip the batch.
//
// A merge moves the entries, so the batch grows with the table (a quarter
// of its entries, within fixed bounds): each entry is moved a bounded
// number of times per point that joins it.  The arrays grow in place, a
// quarter at a time, so that a merge seldom needs fresh memory.  Every
// array is charged to the pass's TableBudget before it is allocated; a
// charge refused ends the shard's work with kOverBudget, and the table is
// of no further use.

#ifndef VELMARIT_TRANSFORM_SPARSE_SHARD_TABLE_H_
#define VELMARIT_TRANSFORM_SPARSE_SHARD_TABLE_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "transform/point_routing.h"
#include "transform/record_windows.h"
#include "transform/table_budget.h"

template <typename State>
class SparseShardTable {
  // An occupied interval, counted from the range's first.  No routed
  // point has a NaN X (a NaN X lies in no interval), which leaves NaN to
  // mark the entries whose interval has a State; were a lone point's X
  // NaN all the same, its interval would be given a State.
  struct Entry {
    std::uint64_t index;
    double x;              // the point's X, or NaN: a State at y_bits
    std::uint64_t y_bits;  // the point's Y, or the State's position
  };

 public:
  // Bytes of an occupied interval that holds one point; one that holds
  // more takes sizeof(State) more.
  static constexpr std::size_t kEntryBytes = sizeof(Entry);

  // Bytes of one waiting point: the point and its copy in the grouping.
  static constexpr std::size_t kWaitingBytes = 2 * sizeof(RoutedPoint);

  // The batch holds a quarter of the table's entries, and at least enough
  // points that a small table is not rewritten for every few of them.
  static constexpr std::size_t kEntriesPerWaitingPoint = 4;
  static constexpr std::size_t kFewestWaitingPoints = 1 << 10;
  static constexpr std::size_t kMostWaitingPoints = 1 << 16;

  // Points of one window for this shard, in file order.
  PassStatus take(const RoutedPoint* points, std::size_t count,
                  TableBudget* budget) {
    for (std::size_t i = 0; i < count;) {
      const std::uint64_t index = points[i].index;
      std::size_t end = i + 1;
      while (end < count && points[end].index == index)
        ++end;
      HotInterval* hot = &hot_[hot_slot(index)];
      // A full batch is merged before the run is placed: the run's
      // interval may be among those it makes hot.
      if (hot->index != index && !waiting_.empty() &&
          waiting_.size() + (end - i) > waiting_limit()) {
        if (!merge_batch(budget))
          return PassStatus::kOverBudget;
      }
      if (hot->index == index) {
        add_run(&states_[hot->state], points + i, end - i);
        hot->points += end - i;
      } else if (!wait(points + i, end - i, budget)) {
        return PassStatus::kOverBudget;
      }
      i = end;
    }
    return PassStatus::kDone;
  }

  // Merges the points still waiting and lets go of the batch.
  PassStatus finish(TableBudget* budget) {
    if (!merge_batch(budget))
      return PassStatus::kOverBudget;
    std::vector<RoutedPoint>().swap(waiting_);
    std::vector<RoutedPoint>().swap(grouped_);
    budget->refund(waiting_bytes_);
    waiting_bytes_ = 0;
    return PassStatus::kDone;
  }

  // Lets go of every array, refunding |budget|; the table is then empty.
  void release(TableBudget* budget) {
    std::vector<Entry>().swap(entries_);
    std::vector<State>().swap(states_);
    std::vector<RoutedPoint>().swap(waiting_);
    std::vector<RoutedPoint>().swap(grouped_);
    budget->refund(entry_bytes_ + state_bytes_ + waiting_bytes_);
    entry_bytes_ = state_bytes_ = waiting_bytes_ = 0;
  }

  // The occupied intervals, in increasing order, once finish() is done.
  std::size_t size() const { return entries_.size(); }

  std::uint64_t index(std::size_t entry) const { return entries_[entry].index; }

  State state(std::size_t entry) const {
    const Entry& found = entries_[entry];
    if (has_state(found))
      return states_[state_position(found)];
    State alone{};
    alone.add(found.x, std::bit_cast<double>(found.y_bits));
    return alone;
  }

 private:
  // An interval known to have no point waiting, whose runs are therefore
  // added to its State as they come.  Hot intervals are chosen only by a
  // merge, when nothing waits, and a point of a hot interval never waits,
  // so that stays true until the next merge.  Each merge halves the points
  // counted so far, and an interval of the batch with more points than the
  // slot's count takes the slot over: an interval that keeps taking many
  // points stays hot.
  struct HotInterval {
    std::uint64_t index = kNoInterval;
    std::size_t state = 0;   // its position in states_
    std::size_t points = 0;  // taken lately, halved by every merge
  };

  static constexpr unsigned kHotSlotBits = 4;

  // Bits of an interval index that one pass of the grouping sorts by.
  static constexpr unsigned kRadixBits = 8;

  // Fibonacci hashing: the product with 2^64 divided by the golden ratio
  // spreads neighbouring indices over the slots by its top bits.
  static std::size_t hot_slot(std::uint64_t index) {
    return static_cast<std::size_t>((index * 0x9E3779B97F4A7C15u) >>
                                    (64 - kHotSlotBits));
  }

  static bool has_state(const Entry& entry) { return entry.x != entry.x; }

  static Entry entry_with_state(std::uint64_t index, std::size_t state) {
    return {index, std::numeric_limits<double>::quiet_NaN(),
            std::uint64_t{state}};
  }

  // Where entry_with_state put it, so within a size_t.
  static std::size_t state_position(const Entry& entry) {
    return static_cast<std::size_t>(entry.y_bits);
  }

  std::size_t waiting_limit() const {
    return std::clamp(entries_.size() / kEntriesPerWaitingPoint,
                      kFewestWaitingPoints, kMostWaitingPoints);
  }

  // Room for |count| elements in |array|, a quarter more when it grows,
  // charged to |budget| in place of what it held (*charged bytes).
  template <typename T>
  static bool make_room(std::vector<T>* array, std::size_t count,
                        std::size_t* charged, TableBudget* budget) {
    if (count <= array->capacity())
      return true;
    const std::size_t capacity = count + count / 4;
    const std::size_t bytes = capacity * sizeof(T);
    // The old array is held while it is copied into the new one.
    if (!budget->charge(bytes))
      return false;
    array->reserve(capacity);
    budget->refund(*charged);
    *charged = bytes;
    return true;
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
      grouped_.reserve(wanted);
      budget->refund(waiting_bytes_);
      waiting_bytes_ = bytes;
    }
    waiting_.insert(waiting_.end(), points, points + count);
    return true;
  }

  // Sorts the batch into grouped_ by interval, keeping arrival order
  // within each: a radix sort, least significant byte first, each pass
  // stable, over the bytes in which the batch's intervals differ.  The two
  // arrays take turns as source and destination.
  void group_batch() {
    std::uint64_t lowest = waiting_[0].index;
    std::uint64_t highest = lowest;
    for (const RoutedPoint& point : waiting_) {
      lowest = std::min(lowest, point.index);
      highest = std::max(highest, point.index);
    }
    const auto bits = static_cast<unsigned>(std::bit_width(highest - lowest));
    grouped_.resize(waiting_.size());
    RoutedPoint* from = waiting_.data();
    RoutedPoint* to = grouped_.data();
    for (unsigned shift = 0; shift < bits; shift += kRadixBits) {
      std::array<std::uint32_t, (1 << kRadixBits) + 1> starts{};
      const auto digit = [&](const RoutedPoint& point) {
        return static_cast<std::size_t>(((point.index - lowest) >> shift) &
                                        ((1 << kRadixBits) - 1));
      };
      for (std::size_t i = 0; i < waiting_.size(); ++i)
        ++starts[digit(from[i]) + 1];
      for (std::size_t d = 1; d < starts.size(); ++d)
        starts[d] += starts[d - 1];
      for (std::size_t i = 0; i < waiting_.size(); ++i)
        to[starts[digit(from[i])]++] = from[i];
      std::swap(from, to);
    }
    if (from == waiting_.data())
      waiting_.swap(grouped_);
  }

  // The entries and States a merge of the grouped batch adds.
  struct Growth {
    std::size_t entries = 0;
    std::size_t states = 0;
  };

  Growth growth_of_batch() const {
    Growth growth;
    std::size_t at = 0;
    for (std::size_t begin = 0; begin < grouped_.size();) {
      const std::uint64_t index = grouped_[begin].index;
      std::size_t end = begin + 1;
      while (end < grouped_.size() && grouped_[end].index == index)
        ++end;
      while (at < entries_.size() && entries_[at].index < index)
        ++at;
      if (at < entries_.size() && entries_[at].index == index) {
        growth.states += !has_state(entries_[at]);
      } else {
        ++growth.entries;
        growth.states +=
            end - begin > 1 || grouped_[begin].x != grouped_[begin].x;
      }
      begin = end;
    }
    return growth;
  }

  // The entry of an interval new to the table, with its grouped points.
  Entry new_entry(const RoutedPoint* points, std::size_t count) {
    const RoutedPoint& first = points[0];
    if (count == 1 && first.x == first.x)
      return {first.index, first.x, std::bit_cast<std::uint64_t>(first.y)};
    State state{};
    add_run(&state, points, count);
    states_.push_back(state);
    return entry_with_state(first.index, states_.size() - 1);
  }

  // Adds the grouped points of |entry|'s interval, which come after those
  // it holds.
  void join(Entry* entry, const RoutedPoint* points, std::size_t count) {
    if (!has_state(*entry)) {
      State state{};
      state.add(entry->x, std::bit_cast<double>(entry->y_bits));
      states_.push_back(state);
      *entry = entry_with_state(entry->index, states_.size() - 1);
    }
    add_run(&states_[state_position(*entry)], points, count);
  }

  // An interval of the batch, now with a State, may take a hot slot.
  void offer_hot(const Entry& entry, std::size_t points) {
    HotInterval& hot = hot_[hot_slot(entry.index)];
    if (hot.index == entry.index)
      hot.points += points;
    else if (points > hot.points)
      hot = {entry.index, state_position(entry), points};
  }

  // Groups the batch by interval and merges it into the table, from the
  // end, in place: every entry moves up by the number of new entries below
  // it.
  bool merge_batch(TableBudget* budget) {
    if (waiting_.empty())
      return true;
    group_batch();
    const Growth growth = growth_of_batch();
    if (!make_room(&entries_, entries_.size() + growth.entries, &entry_bytes_,
                   budget) ||
        !make_room(&states_, states_.size() + growth.states, &state_bytes_,
                   budget))
      return false;
    for (HotInterval& hot : hot_)
      hot.points /= 2;
    std::size_t from = entries_.size();
    entries_.resize(entries_.size() + growth.entries);
    std::size_t to = entries_.size();
    for (std::size_t end = grouped_.size(); end > 0;) {
      const std::uint64_t index = grouped_[end - 1].index;
      std::size_t begin = end - 1;
      while (begin > 0 && grouped_[begin - 1].index == index)
        --begin;
      for (; from > 0 && entries_[from - 1].index > index; --from)
        entries_[--to] = entries_[from - 1];
      Entry entry;
      if (from > 0 && entries_[from - 1].index == index) {
        entry = entries_[--from];
        join(&entry, &grouped_[begin], end - begin);
      } else {
        entry = new_entry(&grouped_[begin], end - begin);
      }
      entries_[--to] = entry;
      if (has_state(entry))
        offer_hot(entry, end - begin);
      end = begin;
    }
    waiting_.clear();
    return true;
  }

  std::vector<Entry> entries_;  // by interval
  std::vector<State> states_;   // of the entries with a NaN X
  std::array<HotInterval, std::size_t{1} << kHotSlotBits> hot_{};
  std::vector<RoutedPoint> waiting_;  // in arrival order
  std::vector<RoutedPoint> grouped_;  // the batch by interval
  std::size_t entry_bytes_ = 0;       // charged for entries_
  std::size_t state_bytes_ = 0;       // charged for states_
  std::size_t waiting_bytes_ = 0;     // charged for the batch
};

#endif  // VELMARIT_TRANSFORM_SPARSE_SHARD_TABLE_H_
