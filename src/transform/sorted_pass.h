// The binning pass for a field whose X never decreases along the file.
// Such a field holds each interval's points as one run of consecutive
// records, so no point needs to travel: the records are cut into slices at
// interval boundaries (sorted_slices.h), more slices than workers, and
// idle workers claim them in order; each walks its slice's runs, adds
// every run into a State held in registers, in file order, and keeps the
// run's row in the slice's own buffer.  Finished slices are handed on in
// slice order by whoever finishes the slice that is next; a worker claims
// a new slice only while few enough slices are in flight, which bounds the
// buffers however slow one worker is.
//
// What a run becomes is left to a Summary, which offers
//   using State = ...;  // as interval_bins.h asks of its States
//   using Row = ...;    // what the pass hands on per occupied interval
//   // Doubles of scratch a walker needs over a slice of |records|.
//   std::size_t scratch_values(std::size_t records) const;
//   // The row of interval k, whose |state| took records [begin, end) of
//   // |points|; |scratch| has room for scratch_values(end - begin).
//   Row row(std::uint64_t k, const State& state, const FieldWindow& points,
//           std::size_t begin, std::size_t end, double* scratch) const;
// velmarit's Summary keeps centroid sums and hands on centroids.

#ifndef VELMARIT_TRANSFORM_SORTED_PASS_H_
#define VELMARIT_TRANSFORM_SORTED_PASS_H_

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/mapping_faults.h"
#include "platform/worker_threads.h"
#include "point_field/field_view.h"
#include "point_field/point_field.h"
#include "point_field/record_index.h"
#include "transform/record_windows.h"
#include "transform/sorted_slices.h"
#include "transform/stepping_plan.h"

// Finds the centroid of every occupied interval of |plan| over the points
// of |field|, whose X must never decrease, and appends them to
// *centroids in interval order.  Returns kReadFailed when a read failed
// (also a page the shortened file no longer backs), kNoMemory when a
// buffer could not be had, kCancelled when the field's cancel flag was
// seen set before a slice, and kOverBudget when the centroids would take
// more than |held_bytes| or the field cannot be seen whole without a
// mapping of its own; *centroids is then incomplete.
PassStatus find_sorted_centroids(const FieldView& field,
                                 const SteppingPlan& plan, unsigned workers,
                                 std::size_t held_bytes,
                                 std::vector<Point>* centroids);

// The bytes the pass holds at most over |records| records with |workers|
// workers and rows of |row_bytes|, beside the rows it hands on and any
// Summary's scratch: the slice starts and rooms, and the buffers of the
// slices in flight.  Those buffers hold as many rows as velmarit's
// centroids would take bytes, or one slice's rows where those are more.
std::size_t sorted_pass_bytes(unsigned workers, RecordIndex records,
                              std::size_t row_bytes = sizeof(Point));

// Rows the buffers of the slices in flight hold together, beyond the one
// slice that is always let in, with |workers| workers and slices of
// |slice_records| records and rows of |row_bytes|.
std::size_t sorted_rows_in_flight(unsigned workers, std::size_t slice_records,
                                  std::size_t row_bytes);

// Adds the runs of records [begin, end) of |points| and stores their rows
// in |out|, which has room for one per record and per interval spanned.
// Returns how many it stored.
template <typename Summary>
std::size_t walk_sorted_slice(const SteppingPlan& plan, const Summary& summary,
                              const FieldWindow& points, std::size_t begin,
                              std::size_t end, typename Summary::Row* out,
                              double* scratch) {
  std::size_t emitted = 0;
  std::size_t i = begin;
  while (i < end) {
    double x = points.x(i);
    std::uint64_t interval = locate_interval(plan, x);
    if (interval == kNoInterval)
      break;  // at or past the final lower bound, as all that follow
    const double upper = lower_bound_of(plan, interval + 1);
    const std::size_t run_begin = i;
    typename Summary::State state;
    do {
      state.add(x, points.y(i));
      ++i;
    } while (i < end && (x = points.x(i)) < upper);
    out[emitted++] =
        summary.row(interval, state, points, run_begin, i, scratch);
  }
  return emitted;
}

template <typename Summary>
class SortedPass {
 public:
  using Row = typename Summary::Row;

  SortedPass(const SteppingPlan& plan, const Summary& summary,
             const FieldView& field, const FieldWindow& points,
             std::vector<std::size_t> starts, std::vector<std::size_t> rooms,
             std::size_t most_rows_in_flight, unsigned workers,
             std::size_t held_bytes, std::vector<Row>* rows)
      : plan_(plan),
        summary_(summary),
        field_(field),
        points_(points),
        starts_(std::move(starts)),
        rooms_(std::move(rooms)),
        most_rows_in_flight_(most_rows_in_flight),
        in_flight_(slices_in_flight(std::max(1u, workers))),
        held_bytes_(held_bytes),
        rows_(rows),
        done_(in_flight_),
        outputs_(in_flight_),
        scratch_(std::max(1u, workers)) {}

  void work(unsigned worker) {
    for (;;) {
      std::size_t slice = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits for the slice at the head, which its worker is walking;
        // a stop wakes everyone.
        turn_.wait(lock, [&] {
          return status_ != PassStatus::kDone || next_claim_ >= slices() ||
                 (next_claim_ < next_handed_on_ + in_flight_ &&
                  (rows_in_flight_ == 0 ||
                   rows_in_flight_ + rooms_[next_claim_] <=
                       most_rows_in_flight_));
        });
        if (status_ != PassStatus::kDone || next_claim_ >= slices())
          return;
        slice = next_claim_++;
        rows_in_flight_ += rooms_[slice];
      }
      if (window_claim_hook != nullptr)
        window_claim_hook(slice);
      PassStatus status = field_.cancelled() ? PassStatus::kCancelled
                                             : walk(slice, &scratch_[worker]);
      std::lock_guard<std::mutex> lock(mutex_);
      if (status != PassStatus::kDone) {
        if (status_ == PassStatus::kDone)
          status_ = status;
      } else {
        done_[slice % in_flight_] = true;
        hand_on_finished();
      }
      turn_.notify_all();
    }
  }

  PassStatus status() const { return status_; }

 private:
  std::size_t slices() const { return starts_.size() - 1; }

  PassStatus walk(std::size_t slice, std::vector<double>* scratch) {
    const std::size_t begin = starts_[slice];
    const std::size_t end = starts_[slice + 1];
    // The room is had before the reads, which may not allocate.
    const std::size_t room = rooms_[slice];
    std::vector<Row>& out = outputs_[slice % in_flight_];
    try {
      out.resize(room);
      if (room > 0)
        scratch->resize(summary_.scratch_values(end - begin));
    } catch (const std::bad_alloc&) {
      return PassStatus::kNoMemory;
    }
    std::size_t emitted = 0;
    if (room > 0 && !points_.read([&] {
          emitted = walk_sorted_slice(plan_, summary_, points_, begin, end,
                                      out.data(), scratch->data());
        }))
      return PassStatus::kReadFailed;
    out.resize(emitted);
    return PassStatus::kDone;
  }

  // Under mutex_: appends the finished slices at the head, in order.
  void hand_on_finished() {
    while (next_handed_on_ < slices() && done_[next_handed_on_ % in_flight_]) {
      std::vector<Row>& out = outputs_[next_handed_on_ % in_flight_];
      if ((rows_->size() + out.size()) * sizeof(Row) > held_bytes_) {
        status_ = PassStatus::kOverBudget;
        return;
      }
      try {
        rows_->insert(rows_->end(), out.begin(), out.end());
      } catch (const std::bad_alloc&) {
        status_ = PassStatus::kNoMemory;
        return;
      }
      out.clear();
      rows_in_flight_ -= rooms_[next_handed_on_];
      done_[next_handed_on_ % in_flight_] = false;
      ++next_handed_on_;
    }
  }

  const SteppingPlan& plan_;
  const Summary& summary_;
  const FieldView& field_;
  const FieldWindow& points_;  // every point of the field
  const std::vector<std::size_t> starts_;
  const std::vector<std::size_t> rooms_;  // the most rows of each slice
  const std::size_t most_rows_in_flight_;
  const std::size_t in_flight_;
  const std::size_t held_bytes_;
  std::vector<Row>* const rows_;
  std::mutex mutex_;
  std::condition_variable turn_;
  // Under mutex_.
  PassStatus status_ = PassStatus::kDone;
  std::size_t next_claim_ = 0;
  std::size_t next_handed_on_ = 0;
  std::size_t rows_in_flight_ =
      0;  // rooms of the slices claimed, not handed on
  std::vector<bool> done_;
  std::vector<std::vector<Row>> outputs_;
  // Each worker's own.
  std::vector<std::vector<double>> scratch_;
};

// Finds the row of every occupied interval of |plan| over the points of
// |field|, whose X must never decrease, by |summary|, and appends them to
// *rows in interval order; the statuses are find_sorted_centroids'.
template <typename Summary>
PassStatus run_sorted_pass(const FieldView& field, const SteppingPlan& plan,
                           const Summary& summary, unsigned workers,
                           std::size_t held_bytes,
                           std::vector<typename Summary::Row>* rows) {
  using Row = typename Summary::Row;
  const RecordIndex field_records = field.point_count();
  if (field_records == 0 || plan.interval_count == 0)
    return PassStatus::kDone;
  // The slices are found in one window of the whole field; a file mapped
  // window by window is left to the general pass.
  if (!field.seen_whole())
    return PassStatus::kOverBudget;
  if (field.cancelled())
    return PassStatus::kCancelled;
  MappingFaultScope faults;
  FieldWindow points;
  if (!field.see(0, field_records, &points))
    return refused_view_status();
  // Seen in one window, the records are counted in a size_t.
  const auto records = static_cast<std::size_t>(field_records);
  workers = std::max(1u, workers);
  const std::size_t slice_records = slice_records_for(records, workers);
  std::vector<std::size_t> starts;
  std::vector<std::size_t> rooms;
  try {
    starts.resize(records / slice_records + 2);
    rooms.resize(starts.size());
  } catch (const std::bad_alloc&) {
    return PassStatus::kNoMemory;
  }
  std::size_t made = 0;
  if (!points.read([&] {
        made = cut_slices(plan, points, slice_records, starts.data());
        slice_rooms(plan, points, starts.data(), made, rooms.data());
      }))
    return PassStatus::kReadFailed;
  starts.resize(made);
  if (made < 2)
    return PassStatus::kDone;  // no record at or above the plan's start
  rooms.resize(made - 1);
  const auto team =
      static_cast<unsigned>(std::min<std::size_t>(workers, made - 1));
  SortedPass<Summary> pass(
      plan, summary, field, points, std::move(starts), std::move(rooms),
      sorted_rows_in_flight(workers, slice_records, sizeof(Row)), team,
      held_bytes, rows);
  run_on_workers(team, [&](unsigned worker) { pass.work(worker); });
  return pass.status();
}

#endif  // VELMARIT_TRANSFORM_SORTED_PASS_H_
