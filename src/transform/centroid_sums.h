// What the run keeps per interval: the extended sums of the X and the Y of
// its points, added in file order, and their number.  Its centroid is the
// two sums divided by that number.

#ifndef VELMARIT_TRANSFORM_CENTROID_SUMS_H_
#define VELMARIT_TRANSFORM_CENTROID_SUMS_H_

#include <cstdint>

#include "transform/extended_precision.h"

struct CentroidSums {
  Extended sum_x{};
  Extended sum_y{};
  std::uint64_t members = 0;

  void add(double x, double y) {
    accumulate(&sum_x, x);
    accumulate(&sum_y, y);
    ++members;
  }

  // add() for coordinates neither of which is NaN.
  void add_numbers(double x, double y) {
    accumulate_number(&sum_x, x);
    accumulate_number(&sum_y, y);
    ++members;
  }

  bool empty() const { return members == 0; }

  double mean_x() const { return mean_of(sum_x, members); }

  double mean_y() const { return mean_of(sum_y, members); }
};

#endif  // VELMARIT_TRANSFORM_CENTROID_SUMS_H_
