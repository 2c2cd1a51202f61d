/*
 * Places slice boundaries in a sorted field by binary search, so a cut reads a few records instead
 * of scanning the field. run_sorted_pass sizes its arrays from slice_records_for, then calls
 * cut_slices and slice_rooms in that order, since the rooms are computed from the starts. Both run
 * inside a guarded read, which may not allocate, so they write only to the caller's arrays.
 */
#include "transform/sorted_slices.h"

#include <algorithm>

namespace {

constexpr std::size_t kMinSliceRecords = 1 << 12;
constexpr std::size_t kMaxSliceRecords = 1 << 16;

// The first record at or above the plan's start.  A sorted field holds
// no NaN X, so the records below the start are a prefix.
std::size_t first_record_in_plan(const SteppingPlan& plan,
                                 const FieldWindow& points) {
  std::size_t from = 0;
  std::size_t end = points.count();
  while (from < end) {
    std::size_t middle = from + (end - from) / 2;
    if (points.x(middle) < plan.min_x)
      from = middle + 1;
    else
      end = middle;
  }
  return from;
}

}  // namespace

std::size_t slice_records_for(RecordIndex records, unsigned workers) {
  // |workers| must be at least 1, as it divides. With 1000000 records and 4 workers a slice is
  // 1000000 / 32 = 31250 records.
  return static_cast<std::size_t>(
      std::clamp<RecordIndex>(records / (8 * RecordIndex{workers}),
                              kMinSliceRecords, kMaxSliceRecords));
}

std::size_t slices_in_flight(unsigned workers) {
  return 2 * std::size_t{workers} + 2;
}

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

std::size_t cut_slices(const SteppingPlan& plan, const FieldWindow& points,
                       std::size_t slice_records, std::size_t* starts) {
  const std::size_t count = points.count();
  const std::size_t first = first_record_in_plan(plan, points);
  std::size_t made = 0;
  if (first < count) {
    starts[made++] = first;
    for (std::size_t nominal = first + slice_records; nominal < count;
         nominal += slice_records) {
      // A long run can carry a cut past later nominal starts: with slices of 4096 from record 0
      // and a run over records 4000 to 9999, the cut at 4096 moves to 10000 and 8192 is skipped.
      if (nominal <= starts[made - 1])
        continue;
      std::uint64_t before = locate_interval(plan, points.x(nominal - 1));
      std::size_t cut = run_end(plan, points, nominal, count, before);
      // A run that reaches the end gives no cut here, as |count| is written once, after the loop.
      if (cut < count && cut > starts[made - 1])
        starts[made++] = cut;
    }
  }
  starts[made++] = count;
  return made;
}

void slice_rooms(const SteppingPlan& plan, const FieldWindow& points,
                 const std::size_t* starts, std::size_t made,
                 std::size_t* rooms) {
  for (std::size_t slice = 0; slice + 1 < made; ++slice) {
    const std::size_t begin = starts[slice];
    const std::size_t end = starts[slice + 1];
    const std::uint64_t first = locate_interval(plan, points.x(begin));
    std::uint64_t last = locate_interval(plan, points.x(end - 1));
    if (first == kNoInterval) {
      rooms[slice] = 0;
      continue;
    }
    // kNoInterval is no position to subtract from, so a slice running past the final lower bound
    // counts up to the plan's last interval.
    last = last == kNoInterval ? plan.interval_count - 1 : last;
    rooms[slice] = static_cast<std::size_t>(
        std::min<std::uint64_t>(end - begin, last - first + 1));
  }
}
