// The statistics bin writes for each occupied interval, and the running
// state each needs.  Members are the points whose X lies in the interval,
// visited in file order.  count, mean and sum are velmarit's own: the
// extended sums of X and of Y from +0 in file order (the first NaN that
// reaches a sum, quieted, is the one it keeps), rounded or divided by the
// count once.  min, max, median and std are of the members' Y values that
// are not NaN; an interval with none of them (or, for std, fewer than two)
// gets the canonical NaN for these, and so does any of them whose
// arithmetic ends in a NaN (inf - inf).  The mean and sum of Y may leave
// NaN values out as well, and the mean may be the exact one
// (field_binning.h's MeanRule), from the states below.

#ifndef VELMARIT_TOOLS_POINTFIELD_INTERVAL_STATISTICS_H_
#define VELMARIT_TOOLS_POINTFIELD_INTERVAL_STATISTICS_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exact_sum.h"
#include "point_field/point_field.h"
#include "transform/centroid_sums.h"
#include "transform/extended_precision.h"

enum class Statistic {
  kCount,   // count: members
  kMean,    // mean_x, mean_y: velmarit's centroid
  kSum,     // sum_x, sum_y: the extended sums rounded to double
  kMin,     // min_y: the least Y; -0 is below +0
  kMax,     // max_y: the greatest Y; +0 is above -0
  kMedian,  // median_y: the middle Y, or the two middle ones' midpoint
  kStd,     // std_y: the sample standard deviation of Y (Welford)
  kFirst,   // first_x, first_y: the first member in file order
  kLast,    // last_x, last_y: the last member in file order
  kLower,   // lower: the interval's lower bound
  kUpper,   // upper: the interval's upper bound
};

// Reads a comma-separated list such as "count,mean,median".  Returns false
// with *error saying why for an empty list, an unknown name or a repeated
// one.
bool parse_statistics(std::string_view list, std::vector<Statistic>* chosen,
                      std::string* error);

// The output columns of |chosen| in order, e.g. count, mean_x, mean_y.
std::vector<std::string> column_names(const std::vector<Statistic>& chosen);

// Whether |chosen| needs more than the count and the two sums (and the
// kept Y values, which the median takes).
bool needs_full_state(const std::vector<Statistic>& chosen);

// Whether |chosen| needs every Y value of an interval: the median.
bool needs_y_values(const std::vector<Statistic>& chosen);

// The states a binning pass keeps per interval (interval_bins.h): velmarit's
// own centroid sums for count, mean and sum, or these and the running
// values of min, max, std, first and last.  The median is taken from the
// interval's Y values, which the pass keeps beside the states.
struct FullState {
  CentroidSums sums;
  std::uint64_t y_values = 0;  // members whose Y is not NaN
  Extended y_sum{};            // their extended sum, for --skip-nan
  Extended y_mean{};           // Welford's running mean and sum of squared
  Extended y_squares{};        // deviations of those Y values
  double min_y = 0.0;
  double max_y = 0.0;
  Point first{0.0, 0.0};
  Point last{0.0, 0.0};

  void add(double x, double y);

  bool empty() const { return sums.empty(); }
};

// Inline, so that a loop adding a run of points into a State held in a
// local keeps its extended values in x87 registers: called out of line,
// the State lives in memory, and each of its four extended values is
// loaded and stored again (10-byte moves) for every point.
inline void FullState::add(double x, double y) {
  if (sums.empty())
    first = {x, y};
  last = {x, y};
  sums.add(x, y);
  if (std::isnan(y))
    return;
  accumulate(&y_sum, y);
  if (y_values == 0) {
    min_y = y;
    max_y = y;
  } else {
    if (y < min_y || (y == min_y && std::signbit(y)))
      min_y = y;
    if (y > max_y || (y == max_y && !std::signbit(y)))
      max_y = y;
  }
  // Welford's update: stable where the plain sum of squares cancels.
  ++y_values;
  auto value = static_cast<Extended>(y);
  Extended delta = value - y_mean;
  y_mean += delta / static_cast<Extended>(y_values);
  y_squares += delta * (value - y_mean);
}

// The full state and the exact sums of X and of the Y values that are not
// NaN, from which --mean exact takes its correctly rounded means.
struct ExactState {
  FullState full;
  ExactSum x_sum;
  ExactSum y_sum;

  void add(double x, double y) {
    full.add(x, y);
    x_sum.add(x);
    if (y == y)
      y_sum.add(y);
  }

  bool empty() const { return full.empty(); }
};

inline const CentroidSums& sums_of(const CentroidSums& state) { return state; }

inline const FullState* full_of(const CentroidSums&) { return nullptr; }

inline const ExactState* exact_of(const CentroidSums&) { return nullptr; }

inline const CentroidSums& sums_of(const FullState& state) {
  return state.sums;
}

inline const FullState* full_of(const FullState& state) { return &state; }

inline const ExactState* exact_of(const FullState&) { return nullptr; }

inline const CentroidSums& sums_of(const ExactState& state) {
  return state.full.sums;
}

inline const FullState* full_of(const ExactState& state) { return &state.full; }

inline const ExactState* exact_of(const ExactState& state) { return &state; }

double min_of(const FullState& state);
double max_of(const FullState& state);

// sqrt(M2 / (n - 1)) for Welford's M2 over n Y values, the quotient and the
// root in extended precision, then rounded to double.
double sample_std_of(const FullState& state);

// (a + b) / 2 exactly, rounded once to the nearest double (ties to even).
double midpoint(double a, double b);

// The median of |count| >= 1 values that are not NaN, ordered by value with
// -0 before +0: the middle one, or the midpoint of the two middle ones.
// Reorders |values|.
double median_of(double* values, std::size_t count);

// The canonical quiet NaN, for a statistic that has no value.
double no_value();

#endif  // VELMARIT_TOOLS_POINTFIELD_INTERVAL_STATISTICS_H_
