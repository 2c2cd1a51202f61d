/*
 * Describes points in memory by base addresses, strides and a count, and aims windows at ranges of
 * a view. A window's range is checked first, then resolved either through the reader's records or
 * by address arithmetic on the arrays. Both routes fill the same coordinates, so the code reading
 * a window need not know the source.
 */
#include "point_field/field_view.h"

FieldView FieldView::of_arrays(const double* xs, const double* ys,
                               std::size_t count) {
  return of_strided(xs, sizeof(double), ys, sizeof(double), count);
}

FieldView FieldView::of_strided(const void* x, std::size_t x_stride,
                                const void* y, std::size_t y_stride,
                                std::size_t count) {
  FieldView view;
  view.x_ = static_cast<const unsigned char*>(x);
  view.y_ = static_cast<const unsigned char*>(y);
  view.x_stride_ = x_stride;
  view.y_stride_ = y_stride;
  view.count_ = count;
  return view;
}

bool FieldView::see(RecordIndex first, RecordIndex count,
                    FieldWindow* window) const {
  // Emptied first, so a refused window reports no points.
  window->records_.release();
  window->count_ = 0;
  // Subtracting avoids an overflow in first + count: with 10 points, first 8 and count 3, 3
  // exceeds 2 and is refused.
  if (first > count_ || count > count_ - first)
    return false;
  // The reader refuses a window its address space cannot hold; memory's
  // points were counted in a size_t.
  FieldWindow::Coordinates& coordinates = window->coordinates_;
  if (reader_ != nullptr) {
    if (!reader_->view_records(first, count, &window->records_))
      return false;
    const unsigned char* records = window->records_.records();
    coordinates.x_ = records;
    coordinates.y_ = records == nullptr ? nullptr : records + kCoordinateBytes;
    coordinates.x_stride_ = kRecordBytes;
    coordinates.y_stride_ = kRecordBytes;
    coordinates.host_order_ = false;
  } else {
    const auto at = static_cast<std::size_t>(first);
    // An empty range forms no address from the base.
    coordinates.x_ = count == 0 ? nullptr : x_ + at * x_stride_;
    coordinates.y_ = count == 0 ? nullptr : y_ + at * y_stride_;
    coordinates.x_stride_ = x_stride_;
    coordinates.y_stride_ = y_stride_;
    coordinates.host_order_ = true;
  }
  window->count_ = static_cast<std::size_t>(count);
  return true;
}
