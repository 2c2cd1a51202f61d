/*
 * Scans coordinate arrays in index order, for the bounds or for one interval's centroid.
 */
#include "transform/field_scans.h"

#include "transform/extended_precision.h"

void find_x_bounds(double* min_x, double* max_x, const double* xs, long count) {
  *min_x = xs[0];
  *max_x = xs[0];
  for (long i = 0; i < count; ++i) {
    // Strict tests keep the first of equals: of +0 then -0, +0 stays. A NaN in xs[0] stays as both
    // bounds.
    if (*min_x > xs[i])
      *min_x = xs[i];
    if (xs[i] > *max_x)
      *max_x = xs[i];
  }
}

int interval_centroid(double lower, double upper, double* mean_x,
                      double* mean_y, const double* xs, const double* ys,
                      long count) {
  Extended sum_x{};
  Extended sum_y{};
  long members = 0;
  for (long i = 0; i < count; ++i) {
    // A NaN x is left out, but a member's NaN y makes mean_y NaN.
    if (xs[i] >= lower && xs[i] < upper) {
      accumulate(&sum_x, xs[i]);
      accumulate(&sum_y, ys[i]);
      ++members;
    }
  }
  // Neither mean is written then.
  if (members == 0)
    return 0;
  *mean_x = mean_of(sum_x, static_cast<std::uint64_t>(members));
  *mean_y = mean_of(sum_y, static_cast<std::uint64_t>(members));
  return 1;
}
