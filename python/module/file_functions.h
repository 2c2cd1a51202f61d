// The point-field file functions of the module: a file mapped and seen as
// two read-only columns, columns written as a file the way pointfield
// writes its outputs (output_target.h), and the program's whole job from
// one file to another.  Every failure is raised as the OSError of its
// errno with the file's name; nothing is printed.

#ifndef VELMARIT_PYTHON_FILE_FUNCTIONS_H_
#define VELMARIT_PYTHON_FILE_FUNCTIONS_H_

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

// (x, y): read-only little-endian float64 views at a stride of 16 bytes
// into one read-only mapping of the file |path|, which the arrays keep
// alive.
pybind11::tuple read_point_field(const std::string& path);

// Writes the points (x[i], y[i]) to |path| as point records; x and y are
// float64 columns of one length (field_arrays.h).
void write_point_field(const std::string& path, const pybind11::array& x,
                       const pybind11::array& y);

// Thins the file |input| into |output| as velmarit does, with |threads|
// workers (0: the program's choice), and returns the run's report as a
// dict: points_read, min_x, max_x, bounds_finite, final_lower, stalled,
// points_written and output_written.  A field without points writes
// nothing, as the program creates no output then.
pybind11::dict thin_file(const std::string& input, const std::string& output,
                         double width, int threads);

#endif  // VELMARIT_PYTHON_FILE_FUNCTIONS_H_
