// The velmarit extension module: the engine's thinning, pointfield's bin
// statistics and the point-field file functions, for numpy arrays.  The
// Python package around it (velmarit/__init__.py) checks and converts the
// arguments, so that what arrives here is float64 columns, a double width
// and a worker count; this layer turns statuses into exceptions.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "binning_calls.h"
#include "cluster_kernels.h"
#include "field_arrays.h"
#include "file_functions.h"
#include "raised_errors.h"
#include "thinning_calls.h"

namespace py = pybind11;

namespace {

// The centroids, kept in memory in the order of their intervals.
class CentroidColumns final : public CentroidSink {
 public:
  bool start(const RunReport&) override { return true; }

  bool take(double mean_x, double mean_y) override {
    x.push_back(mean_x);
    y.push_back(mean_y);
    return true;
  }

  void abandon() override {
    x.clear();
    y.clear();
  }

  std::vector<double> x;
  std::vector<double> y;
};

void check_width(double width) {
  if (!(std::isfinite(width) && width > 0))
    raise_value_error("width must be positive and finite");
}

py::tuple thin(const py::array& x, const py::array& y, double width,
               int threads) {
  check_width(width);
  const FieldView field = field_of_columns(x, y);
  CentroidColumns centroids;
  thin_watching_signals(field, width, threads, &centroids);
  return py::make_tuple(array_of(std::move(centroids.x)),
                        array_of(std::move(centroids.y)));
}

}  // namespace

PYBIND11_MODULE(_velmarit, module) {
  module.doc() =
      "The compiled core of velmarit; use the functions of the velmarit "
      "package, which check and convert their arguments first.";
  module.def("thin", &thin, py::arg("x"), py::arg("y"), py::arg("width"),
             py::arg("threads"));
  module.def(
      "bin",
      [](const py::array& x, const py::array& y, double width,
         const std::string& statistics, std::optional<double> origin,
         bool keep_last, const std::string& bounds, const std::string& mean,
         bool skip_nan, int threads) {
        check_width(width);
        if (origin && !std::isfinite(*origin))
          raise_value_error("origin must be finite");
        return bin_columns(field_of_columns(x, y), width, statistics,
                           origin.has_value(), origin.value_or(0.0), keep_last,
                           bounds, mean, skip_nan, threads);
      },
      py::arg("x"), py::arg("y"), py::arg("width"), py::arg("stats"),
      py::arg("origin"), py::arg("keep_last"), py::arg("bounds"),
      py::arg("mean"), py::arg("skip_nan"), py::arg("threads"));
  module.def("read", &read_point_field, py::arg("path"));
  module.def("write", &write_point_field, py::arg("path"), py::arg("x"),
             py::arg("y"));
  module.def(
      "thin_file",
      [](const std::string& input, const std::string& output, double width,
         int threads) {
        check_width(width);
        return thin_file(input, output, width, threads);
      },
      py::arg("input"), py::arg("output"), py::arg("width"),
      py::arg("threads"));
  add_cluster_kernels(module);
}
