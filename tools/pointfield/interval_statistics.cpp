/*
 * Turns a list of statistic names into choices and column headings, and computes the values that
 * need more than a running sum. One table of names serves both parse_statistics and column_names,
 * while the two needs_ functions tell from the choices which state a binning pass must keep. Once
 * an interval's points are added, min_of, max_of and sample_std_of read its FullState, and
 * median_of works on its kept Y values through midpoint. A missing or NaN result becomes the one
 * NaN of no_value.
 */
#include "interval_statistics.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "coordinate_text.h"
#include "transform/stepping_plan.h"

namespace {

struct StatisticName {
  Statistic statistic;
  std::string_view name;
  std::vector<std::string_view> columns;
};

// The views point at string literals, so they stay valid for the whole run.
const std::vector<StatisticName>& statistic_names() {
  static const std::vector<StatisticName> kNames = {
      {Statistic::kCount, "count", {"count"}},
      {Statistic::kMean, "mean", {"mean_x", "mean_y"}},
      {Statistic::kSum, "sum", {"sum_x", "sum_y"}},
      {Statistic::kMin, "min", {"min_y"}},
      {Statistic::kMax, "max", {"max_y"}},
      {Statistic::kMedian, "median", {"median_y"}},
      {Statistic::kStd, "std", {"std_y"}},
      {Statistic::kFirst, "first", {"first_x", "first_y"}},
      {Statistic::kLast, "last", {"last_x", "last_y"}},
      {Statistic::kLower, "lower", {"lower"}},
      {Statistic::kUpper, "upper", {"upper"}},
  };
  return kNames;
}

double canonical(double value) {
  return std::isnan(value) ? no_value() : value;
}

}  // namespace

double no_value() { return std::bit_cast<double>(kCanonicalNaNBits); }

bool parse_statistics(std::string_view list, std::vector<Statistic>* chosen,
                      std::string* error) {
  // Earlier contents are replaced. After a failure the names before the bad one remain:
  // "count,foo" leaves kCount.
  chosen->clear();
  for (;;) {
    std::size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    auto known = std::find_if(
        statistic_names().begin(), statistic_names().end(),
        [&](const StatisticName& entry) { return entry.name == name; });
    // An empty name matches no entry, so an empty list and the end of "count," both arrive here.
    if (known == statistic_names().end()) {
      *error =
          (name.empty() ? std::string("a statistic is missing")
                        : "unknown statistic '" + std::string(name) + "'") +
          " (count, mean, sum, min, max, median, std, first, last, "
          "lower, upper)";
      return false;
    }
    if (std::find(chosen->begin(), chosen->end(), known->statistic) !=
        chosen->end()) {
      *error = "statistic '" + std::string(name) + "' is chosen twice";
      return false;
    }
    chosen->push_back(known->statistic);
    // Must come before the removal below: npos + 1 wraps to 0, so nothing would be removed and the
    // last name would be met again as a repeat.
    if (comma == std::string_view::npos)
      return true;
    list.remove_prefix(comma + 1);
  }
}

// The order is that of the choices, not of the table: max, mean gives max_y, mean_x, mean_y.
std::vector<std::string> column_names(const std::vector<Statistic>& chosen) {
  std::vector<std::string> names;
  for (Statistic statistic : chosen)
    for (const StatisticName& entry : statistic_names())
      if (entry.statistic == statistic)
        for (std::string_view column : entry.columns)
          names.emplace_back(column);
  return names;
}

bool needs_full_state(const std::vector<Statistic>& chosen) {
  // Lists the statistics that do without the full state, so one newly added to the enum gets it
  // unless it is named here.
  for (Statistic statistic : chosen)
    if (statistic != Statistic::kCount && statistic != Statistic::kMean &&
        statistic != Statistic::kSum && statistic != Statistic::kLower &&
        statistic != Statistic::kUpper && statistic != Statistic::kMedian)
      return true;
  return false;
}

bool needs_y_values(const std::vector<Statistic>& chosen) {
  return std::find(chosen.begin(), chosen.end(), Statistic::kMedian) !=
         chosen.end();
}

double min_of(const FullState& state) {
  return state.y_values == 0 ? no_value() : state.min_y;
}

double max_of(const FullState& state) {
  return state.y_values == 0 ? no_value() : state.max_y;
}

double sample_std_of(const FullState& state) {
  // One value would divide by 0, and with none the unsigned y_values - 1 would wrap. For Y values
  // 1 and 3 y_squares is 2, so the result is sqrt(2 / 1).
  if (state.y_values < 2)
    return no_value();
  Extended variance =
      state.y_squares / static_cast<Extended>(state.y_values - 1);
  return canonical(static_cast<double>(square_root(variance)));
}

double midpoint(double a, double b) {
  // Halving is exact in the extended range, and the halves' sum with its
  // exact error (two-sum) tells whether the double rounding of that sum
  // met a tie that the exact value breaks.
  Extended half_a = static_cast<Extended>(a) * Extended(0.5);
  Extended half_b = static_cast<Extended>(b) * Extended(0.5);
  Extended sum = half_a + half_b;
  double rounded = static_cast<double>(sum);
  // Finite inputs cannot overflow once halved, so an input was infinite or NaN, and the error
  // terms below would be meaningless.
  if (!is_finite(sum))
    return canonical(rounded);
  Extended b_part = sum - half_a;
  Extended error = (half_a - (sum - b_part)) + (half_b - b_part);
  if (error == Extended{} || static_cast<Extended>(rounded) == sum)
    return rounded;
  double low = rounded;
  double high = rounded;
  if (static_cast<Extended>(rounded) < sum)
    high = std::nextafter(rounded, HUGE_VAL);
  else
    low = std::nextafter(rounded, -HUGE_VAL);
  // Take a = 2 and b = 2^-52 + 2^-100: sum keeps 1 + 2^-53, halfway between 1 and 1 + 2^-52, and
  // error is 2^-101. Rounding to even gave 1, but the positive error picks high, 1 + 2^-52.
  bool tie =
      sum - static_cast<Extended>(low) == static_cast<Extended>(high) - sum;
  if (!tie)
    return rounded;
  return error > Extended{} ? high : low;
}

double median_of(double* values, std::size_t count) {
  auto before = [](double a, double b) {
    return ordered_key(a) < ordered_key(b);
  };
  std::size_t middle = count / 2;
  std::nth_element(values, values + middle, values + count, before);
  double upper = values[middle];
  if (count % 2 == 1)
    return upper;
  // nth_element left the lower half before middle, unsorted, so its greatest is the other middle
  // value. For 5, 1, 4, 2 upper is 4, lower is 2 and the median 3.
  double lower = *std::max_element(values, values + middle, before);
  return canonical(midpoint(lower, upper));
}
