// velmarit's X bounds of a field read in blocks: find_x_bounds on each
// block, and the blocks' bounds joined by the same strict comparisons, so
// that the result is find_x_bounds over the whole field (of equal values
// the first stays, a later NaN is never a bound, a NaN first X stays).

#ifndef VELMARIT_TOOLS_POINTFIELD_FIELD_BOUNDS_H_
#define VELMARIT_TOOLS_POINTFIELD_FIELD_BOUNDS_H_

#include <cstddef>
#include <vector>

#include "point_field/point_field.h"

class FieldBounds {
 public:
  void add(const Point* points, std::size_t count);

  bool empty() const { return empty_; }

  double min_x() const { return min_x_; }

  double max_x() const { return max_x_; }

 private:
  bool empty_ = true;
  double min_x_ = 0.0;
  double max_x_ = 0.0;
  std::vector<double> xs_;
};

#endif  // VELMARIT_TOOLS_POINTFIELD_FIELD_BOUNDS_H_
