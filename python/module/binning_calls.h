// pointfield bin's statistics for the module: bin_field over a field in
// memory, with the GIL released and signals watched, its rows gathered as
// one numpy array a column.

#ifndef VELMARIT_PYTHON_BINNING_CALLS_H_
#define VELMARIT_PYTHON_BINNING_CALLS_H_

#include <pybind11/pybind11.h>

#include <string>

#include "field_binning.h"
#include "point_field/field_view.h"

// Why a multiplied binning cannot be planned: the rule counts up to 2^53
// intervals.
extern const char kMultipliedTooFar[];

// Raises bin's ValueError for X bounds of which one is infinite, naming
// both as pointfield bin names them: nothing can be stepped from them.
[[noreturn]] void raise_bounds_not_finite(double min_x, double max_x);

// Sets options->bounds and options->mean from the rules' names as bin's
// --bounds and --mean take them ("stepped" or "multiplied", "extended" or
// "exact"); raises ValueError naming the keyword for any other.
void parse_bin_rules(const std::string& bounds, const std::string& mean,
                     BinOptions* options);

// The columns of every occupied interval's statistics, keyed by column
// name in the order of |statistics| (a comma-separated list as bin -s
// takes it): count as int64, every other column float64.  |origin| is
// used when |origin_given|; |bounds| and |mean| name the rules as bin's
// --bounds and --mean do; |threads| 0 is the program's choice.  Raises
// ValueError for a list or a rule bin refuses, infinite X bounds and more
// multiplied intervals than 2^53, MemoryError, and KeyboardInterrupt.
pybind11::dict bin_columns(const FieldView& field, double width,
                           const std::string& statistics, bool origin_given,
                           double origin, bool keep_last,
                           const std::string& bounds, const std::string& mean,
                           bool skip_nan, int threads);

#endif  // VELMARIT_PYTHON_BINNING_CALLS_H_
