// One step of the interval stepping, the definition every path builds on:
// the step sum lower + width is formed in extended precision, the step is
// taken only while that unrounded sum is <= max_x (a NaN fails), and the
// next lower bound is the sum rounded to double.

#ifndef VELMARIT_TRANSFORM_INTERVAL_STEP_H_
#define VELMARIT_TRANSFORM_INTERVAL_STEP_H_

#include <optional>

#include "transform/extended_precision.h"

// How a stepping stops.  A step itself ends it in the first two ways; a
// pass that writes centroids can also end at a failed write.
enum class SteppingStop {
  kPassedMax,    // the next step sum lay above max_x, or was NaN
  kStalled,      // a passing step would leave the lower bound where it is
  kWriteFailed,  // the writer met a failed write
};

// Takes the step from |lower|: writes the upper bound of [lower, *next) and
// returns nothing, or returns how the stepping stops at |lower|: kPassedMax
// (*next untouched) or kStalled (*next == lower).
inline std::optional<SteppingStop> take_step(double lower, double width,
                                             double max_x, double* next) {
  Extended step_sum =
      static_cast<Extended>(lower) + static_cast<Extended>(width);
  if (!(step_sum <= static_cast<Extended>(max_x)))
    return SteppingStop::kPassedMax;
  *next = static_cast<double>(step_sum);
  if (*next == lower)
    return SteppingStop::kStalled;
  return std::nullopt;
}

#endif  // VELMARIT_TRANSFORM_INTERVAL_STEP_H_
