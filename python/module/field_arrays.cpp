/*
 * Checks that two numpy columns are ones the engine can walk, then joins their data pointers and
 * byte strides into one field without copying; a slice such as a[::2] of packed doubles passes
 * with a stride of 16.
 */
#include "field_arrays.h"

#include <cstddef>
#include <string>

#include "raised_errors.h"

namespace py = pybind11;

namespace {

// The byte stride of a column the engine can read in place; raises
// ValueError otherwise.
std::size_t column_stride(const py::array& column, const char* name) {
  if (column.ndim() != 1)
    raise_value_error(std::string(name) + " must be one-dimensional");
  if (!py::isinstance<py::array_t<double>>(column))
    raise_value_error(std::string(name) + " must be host-order float64");
  // The cast below would turn a negative stride into a huge unsigned one. Zero passes, as for a
  // broadcast scalar.
  if (column.strides(0) < 0)
    raise_value_error(std::string(name) + " must not step backwards");
  return static_cast<std::size_t>(column.strides(0));
}

}  // namespace

FieldView field_of_columns(const py::array& x, const py::array& y) {
  const std::size_t x_stride = column_stride(x, "x");
  const std::size_t y_stride = column_stride(y, "y");
  if (x.shape(0) != y.shape(0))
    raise_value_error(
        "x and y differ in length: " + std::to_string(x.shape(0)) + " and " +
        std::to_string(y.shape(0)));
  return FieldView::of_strided(x.data(), x_stride, y.data(), y_stride,
                               static_cast<std::size_t>(x.shape(0)));
}
