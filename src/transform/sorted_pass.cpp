#include "transform/sorted_pass.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include "platform/mapping_faults.h"
#include "platform/worker_threads.h"
#include "transform/centroid_sums.h"

namespace {

constexpr std::size_t kMinSliceRecords = 1 << 12;
constexpr std::size_t kMaxSliceRecords = 1 << 16;

std::size_t slice_records_for(std::size_t records, unsigned workers) {
  return std::clamp<std::size_t>(records / (8 * std::size_t{workers}),
                                 kMinSliceRecords, kMaxSliceRecords);
}

// Slices in flight at most: enough that every worker has one and the
// next, whatever the slice at the head waits for.
std::size_t slices_in_flight(unsigned workers) {
  return 2 * std::size_t{workers} + 2;
}

// The first record from |from| on whose interval is not |interval|, or
// |end|.  Intervals never decrease along a sorted field (records at or
// past the final lower bound have kNoInterval, the largest), so a binary
// search finds it.
std::size_t run_end(const SteppingPlan& plan, const FieldWindow& points,
                    std::size_t from, std::size_t end, std::uint64_t interval) {
  while (from < end) {
    std::size_t middle = from + (end - from) / 2;
    if (locate_interval(plan, points.x(middle)) == interval)
      from = middle + 1;
    else
      end = middle;
  }
  return from;
}

// Slice starts into |starts| (room for count / slice_records + 2): about
// every |slice_records| records, each moved on to where an interval begins,
// and the record count at the end.  Returns how many it wrote.
std::size_t cut_slices(const SteppingPlan& plan, const FieldWindow& points,
                       std::size_t slice_records, std::size_t* starts) {
  const std::size_t count = points.count();
  std::size_t made = 0;
  starts[made++] = 0;
  for (std::size_t nominal = slice_records; nominal < count;
       nominal += slice_records) {
    if (nominal <= starts[made - 1])
      continue;
    std::uint64_t before = locate_interval(plan, points.x(nominal - 1));
    std::size_t cut = run_end(plan, points, nominal, count, before);
    if (cut < count && cut > starts[made - 1])
      starts[made++] = cut;
  }
  starts[made++] = count;
  return made;
}

// Adds the runs of records [begin, end) and stores their centroids in
// |out|, which has room for one per record and per interval spanned.
// Returns how many it stored.
std::size_t walk_slice(const SteppingPlan& plan, const FieldWindow& points,
                       std::size_t begin, std::size_t end, Point* out) {
  std::size_t emitted = 0;
  std::size_t i = begin;
  while (i < end) {
    double x = points.x(i);
    std::uint64_t interval = locate_interval(plan, x);
    if (interval == kNoInterval)
      break;  // at or past the final lower bound, as all that follow
    const double upper = lower_bound_of(plan, interval + 1);
    CentroidSums sums;
    do {
      sums.add(x, points.y(i));
      ++i;
    } while (i < end && (x = points.x(i)) < upper);
    out[emitted++] = {sums.mean_x(), sums.mean_y()};
  }
  return emitted;
}

class SortedPass {
 public:
  SortedPass(const SteppingPlan& plan, const FieldView& field,
             const FieldWindow& points, std::vector<std::size_t> starts,
             unsigned workers, std::size_t held_bytes,
             std::vector<Point>* centroids)
      : plan_(plan),
        field_(field),
        points_(points),
        starts_(std::move(starts)),
        in_flight_(slices_in_flight(std::max(1u, workers))),
        held_bytes_(held_bytes),
        centroids_(centroids),
        done_(in_flight_),
        outputs_(in_flight_) {}

  void work() {
    for (;;) {
      std::size_t slice = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits for the slice at the head, which its worker is walking;
        // a stop wakes everyone.
        turn_.wait(lock, [&] {
          return status_ != PassStatus::kDone || next_claim_ >= slices() ||
                 next_claim_ < next_handed_on_ + in_flight_;
        });
        if (status_ != PassStatus::kDone || next_claim_ >= slices())
          return;
        slice = next_claim_++;
      }
      if (window_claim_hook != nullptr)
        window_claim_hook(slice);
      PassStatus status =
          field_.cancelled() ? PassStatus::kCancelled : walk(slice);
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

  PassStatus walk(std::size_t slice) {
    const std::size_t begin = starts_[slice];
    const std::size_t end = starts_[slice + 1];
    // A slice holds at most one centroid per record and per interval it
    // spans; the room is had before the reads, which may not allocate.
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (!points_.read([&] {
          first = locate_interval(plan_, points_.x(begin));
          last = locate_interval(plan_, points_.x(end - 1));
        }))
      return PassStatus::kReadFailed;
    std::size_t room = 0;
    if (first != kNoInterval) {
      last = last == kNoInterval ? plan_.interval_count - 1 : last;
      room = static_cast<std::size_t>(
          std::min<std::uint64_t>(end - begin, last - first + 1));
    }
    std::vector<Point>& out = outputs_[slice % in_flight_];
    try {
      out.resize(room);
    } catch (const std::bad_alloc&) {
      return PassStatus::kNoMemory;
    }
    std::size_t emitted = 0;
    if (room > 0 && !points_.read([&] {
          emitted = walk_slice(plan_, points_, begin, end, out.data());
        }))
      return PassStatus::kReadFailed;
    out.resize(emitted);
    return PassStatus::kDone;
  }

  // Under mutex_: appends the finished slices at the head, in order.
  void hand_on_finished() {
    while (next_handed_on_ < slices() && done_[next_handed_on_ % in_flight_]) {
      std::vector<Point>& out = outputs_[next_handed_on_ % in_flight_];
      if ((centroids_->size() + out.size()) * sizeof(Point) > held_bytes_) {
        status_ = PassStatus::kOverBudget;
        return;
      }
      try {
        centroids_->insert(centroids_->end(), out.begin(), out.end());
      } catch (const std::bad_alloc&) {
        status_ = PassStatus::kNoMemory;
        return;
      }
      out.clear();
      done_[next_handed_on_ % in_flight_] = false;
      ++next_handed_on_;
    }
  }

  const SteppingPlan& plan_;
  const FieldView& field_;
  const FieldWindow& points_;  // every point of the field
  const std::vector<std::size_t> starts_;
  const std::size_t in_flight_;
  const std::size_t held_bytes_;
  std::vector<Point>* const centroids_;
  std::mutex mutex_;
  std::condition_variable turn_;
  // Under mutex_.
  PassStatus status_ = PassStatus::kDone;
  std::size_t next_claim_ = 0;
  std::size_t next_handed_on_ = 0;
  std::vector<bool> done_;
  std::vector<std::vector<Point>> outputs_;
};

}  // namespace

std::size_t sorted_pass_bytes(unsigned workers, std::size_t records) {
  workers = std::max(1u, workers);
  const std::size_t slice = slice_records_for(records, workers);
  // A slice ends where the interval of its last nominal record ends, so it
  // spans at most one interval more than it has nominal records.
  return (records / slice + 2) * sizeof(std::size_t) +
         slices_in_flight(workers) * ((slice + 1) * sizeof(Point) + 64);
}

PassStatus find_sorted_centroids(const FieldView& field,
                                 const SteppingPlan& plan, unsigned workers,
                                 std::size_t held_bytes,
                                 std::vector<Point>* centroids) {
  const std::size_t records = field.point_count();
  if (records == 0 || plan.interval_count == 0)
    return PassStatus::kDone;
  // The slices are found in one window of the whole field; a file mapped
  // window by window is left to the general pass.
  if (!field.seen_whole())
    return PassStatus::kOverBudget;
  if (field.cancelled())
    return PassStatus::kCancelled;
  MappingFaultScope faults;
  FieldWindow points;
  if (!field.see(0, records, &points))
    return refused_view_status();
  workers = std::max(1u, workers);
  const std::size_t slice_records = slice_records_for(records, workers);
  std::vector<std::size_t> starts;
  try {
    starts.resize(records / slice_records + 2);
  } catch (const std::bad_alloc&) {
    return PassStatus::kNoMemory;
  }
  std::size_t made = 0;
  if (!points.read([&] {
        made = cut_slices(plan, points, slice_records, starts.data());
      }))
    return PassStatus::kReadFailed;
  starts.resize(made);
  const auto team =
      static_cast<unsigned>(std::min<std::size_t>(workers, made - 1));
  SortedPass pass(plan, field, points, std::move(starts), team, held_bytes,
                  centroids);
  run_on_workers(team, [&](unsigned) { pass.work(); });
  return pass.status();
}
