// One step of the interval stepping, the definition every path builds on:
// the step sum lower + width is formed in extended precision, the step is
// taken only while that unrounded sum is <= max_x (a NaN fails), and the
// next lower bound is the sum rounded to double.

#ifndef VELMARIT_TRANSFORM_INTERVAL_STEP_H_
#define VELMARIT_TRANSFORM_INTERVAL_STEP_H_

#include "transform/extended_precision.h"

enum class StepResult {
  kStepped,    // *next is the upper bound of [lower, *next)
  kPassedMax,  // the stepping ends at lower
  kStalled,    // the step passed but would not raise lower: it never ends
};

inline StepResult take_step(double lower, double width, double max_x,
                            double* next) {
  Extended step_sum =
      static_cast<Extended>(lower) + static_cast<Extended>(width);
  if (!(step_sum <= static_cast<Extended>(max_x)))
    return StepResult::kPassedMax;
  *next = static_cast<double>(step_sum);
  return *next == lower ? StepResult::kStalled : StepResult::kStepped;
}

#endif  // VELMARIT_TRANSFORM_INTERVAL_STEP_H_
