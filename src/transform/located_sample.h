// Where the bounds pass's sample of X falls among the stepped intervals,
// which lets a pass size its tables and cut its ranges before it reads
// the field.

#ifndef VELMARIT_TRANSFORM_LOCATED_SAMPLE_H_
#define VELMARIT_TRANSFORM_LOCATED_SAMPLE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "point_field/record_index.h"
#include "transform/point_routing.h"
#include "transform/stepping_plan.h"

// The sample of X coordinates taken by the bounds pass, located: the
// intervals of every stride-th record, sorted.  It tells how many points
// a range of intervals holds, give or take a stride.
struct LocatedSample {
  std::vector<std::uint64_t> intervals;  // sorted; kNoInterval left out
  RecordIndex stride = 1;

  RecordIndex points_in(IntervalRange range) const {
    auto low =
        std::lower_bound(intervals.begin(), intervals.end(), range.first);
    auto high = std::lower_bound(low, intervals.end(), range.end);
    return static_cast<RecordIndex>(high - low) * stride;
  }
};

// Sorts |keys| into increasing order, as std::sort does: a radix sort by
// bytes, least significant first, over the bytes the largest key has (two
// for 10^4 intervals, seven for 10^15).  std::sort's comparisons of 16384
// of them took a millisecond of the serial work between passes.
void sort_intervals(std::vector<std::uint64_t>* keys);

// Locates the X of every stride-th record.
inline LocatedSample locate_sample(const SteppingPlan& plan,
                                   const std::vector<double>& xs,
                                   RecordIndex stride) {
  LocatedSample sample;
  sample.stride = stride;
  for (double x : xs) {
    if (std::uint64_t k = locate_interval(plan, x); k != kNoInterval)
      sample.intervals.push_back(k);
  }
  sort_intervals(&sample.intervals);
  return sample;
}

#endif  // VELMARIT_TRANSFORM_LOCATED_SAMPLE_H_
