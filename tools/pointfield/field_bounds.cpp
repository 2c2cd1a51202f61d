/*
 * Copies each block's X values into a reused array for find_x_bounds, then widens the field's
 * running bounds.
 */
#include "field_bounds.h"

#include "transform/field_scans.h"

void FieldBounds::add(const Point* points, std::size_t count) {
  if (count == 0)
    return;
  xs_.resize(count);
  for (std::size_t i = 0; i < count; ++i)
    xs_[i] = points[i].x;
  double low = 0.0;
  double high = 0.0;
  find_x_bounds(&low, &high, xs_.data(), static_cast<long>(count));
  // The first block's bounds replace the initial zeros, which are no data: X from 5 to 9 must not
  // give a minimum of 0.
  if (empty_) {
    min_x_ = low;
    max_x_ = high;
    empty_ = false;
    return;
  }
  if (min_x_ > low)
    min_x_ = low;
  if (high > max_x_)
    max_x_ = high;
}
