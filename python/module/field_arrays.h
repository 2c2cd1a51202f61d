// numpy arrays as the engine sees them, and the engine's results as numpy
// arrays.  The columns that come in are read where they lie: the Python
// layer has already turned anything else into a float64 array once, so
// that here a column is a 1-D array of host-order doubles at a stride of
// zero or more bytes, and nothing is copied.  Results are moved into the
// arrays that return them.

#ifndef VELMARIT_PYTHON_FIELD_ARRAYS_H_
#define VELMARIT_PYTHON_FIELD_ARRAYS_H_

#include <pybind11/numpy.h>

#include <vector>

#include "point_field/field_view.h"

// The field of points (x[i], y[i]), seen in place; raises ValueError for
// columns that are not such arrays or not of one length.  The arrays must
// outlive the view.
FieldView field_of_columns(const pybind11::array& x, const pybind11::array& y);

// A 1-D array that owns |values| (moved in).
template <typename T>
pybind11::array_t<T> array_of(std::vector<T>&& values) {
  if (values.empty())
    return pybind11::array_t<T>(0);
  auto* owned = new std::vector<T>(std::move(values));
  pybind11::capsule owner(
      owned, [](void* held) { delete static_cast<std::vector<T>*>(held); });
  return pybind11::array_t<T>(static_cast<pybind11::ssize_t>(owned->size()),
                              owned->data(), owner);
}

#endif  // VELMARIT_PYTHON_FIELD_ARRAYS_H_
