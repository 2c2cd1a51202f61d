// The binning pass over all of a plan's intervals at once, or range by
// range when their tables would not fit the memory budget: each range is
// binned by a pass of its own over the whole field and handed on before the
// next is read.  velmarit and pointfield bin both step this way, each with
// the State its output needs.  A cancelled field ends the pass that sees
// it with kCancelled, and so the ranges.

#ifndef VELMARIT_TRANSFORM_RANGED_PASSES_H_
#define VELMARIT_TRANSFORM_RANGED_PASSES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "point_field/field_view.h"
#include "transform/interval_bins.h"
#include "transform/located_sample.h"
#include "transform/pass_status.h"
#include "transform/stepping_plan.h"

// What every binning pass of one run reads and may use: the field, its
// plan and located sample, and the workers, windows and table bytes
// fitted to the memory budget (pass_fitting.h).
struct BinningPasses {
  const FieldView& field;
  const SteppingPlan& plan;
  const LocatedSample& sample;
  unsigned workers;
  std::size_t window_records;
  std::size_t table_bytes;
};

// One pass over |range| into |bins|, its tables held to |table_bytes|; a
// field changed since the bounds were found fails the pass as a read does.
template <typename Bins>
PassStatus bin_range(const BinningPasses& passes, IntervalRange range,
                     std::size_t table_bytes, Bins* bins) {
  PassStatus status =
      bins->prepare(range, passes.sample, table_bytes, passes.workers);
  if (status == PassStatus::kDone)
    status = bins->bin(passes.field, passes.plan, passes.workers,
                       passes.window_records);
  if (status == PassStatus::kDone && !passes.field.unchanged())
    status = PassStatus::kReadFailed;
  return status;
}

template <typename Bins>
PassStatus bin_range(const BinningPasses& passes, IntervalRange range,
                     Bins* bins) {
  return bin_range(passes, range, passes.table_bytes, bins);
}

// The end of a range that should hold about |points| points by the
// sample, at least one interval past |first|.
inline std::uint64_t range_end(const LocatedSample& sample, std::uint64_t first,
                               std::uint64_t intervals, std::size_t points) {
  const auto& located = sample.intervals;
  auto from = std::upper_bound(located.begin(), located.end(), first);
  // No more than |points|, a size_t.
  const auto step = static_cast<std::size_t>(
      std::max<RecordIndex>(1, points / sample.stride));
  if (static_cast<std::size_t>(located.end() - from) < step)
    return intervals;
  return std::min(intervals,
                  std::max(first + 1, from[static_cast<long>(step) - 1]));
}

// Bins the plan's intervals range by range and calls emit(bins) with each
// range's bins, in order; emit returns false to stop (a refused output).
// Ranges are sized by the sample to fit the table bytes, with the bytes
// every point's kept Y value takes when |keep_y_values|; one that does not
// fit is halved and binned again, down to one interval.  That interval's
// table is small, but its kept values can be as many as the points: they
// are then held beyond the budget as long as memory can be had.  Returns
// kDone when every range was emitted or emit stopped; otherwise the
// failure of the range that failed, the ranges before it emitted.
template <typename State, typename Summary = NoSummary, typename Emit>
PassStatus bin_in_ranges(const BinningPasses& passes, bool keep_y_values,
                         Emit&& emit) {
  using Bins = IntervalBins<State, Summary>;
  const std::uint64_t intervals = passes.plan.interval_count;
  const std::size_t point_bytes =
      Bins::kSparseBytes + (keep_y_values ? Bins::kValueBytes : 0);
  std::size_t points =
      std::max<std::size_t>(1, passes.table_bytes / point_bytes / 2);
  for (std::uint64_t first = 0; first < intervals;) {
    std::uint64_t end = range_end(passes.sample, first, intervals, points);
    Bins bins(keep_y_values);
    PassStatus status;
    for (;;) {
      status = bin_range(passes, {first, end}, &bins);
      if (status != PassStatus::kOverBudget)
        break;
      if (end - first == 1) {
        if (keep_y_values)
          status = bin_range(passes, {first, end}, ~std::size_t{0}, &bins);
        break;
      }
      end = first + (end - first) / 2;
      points = std::max<std::size_t>(1, points / 2);
    }
    if (status != PassStatus::kDone)
      return status;
    if (!emit(static_cast<const Bins&>(bins)))
      return PassStatus::kDone;
    if (bins.used_bytes() < passes.table_bytes / 4)
      points *= 2;
    first = end;
  }
  return PassStatus::kDone;
}

#endif  // VELMARIT_TRANSFORM_RANGED_PASSES_H_
