#include "cluster_kernels.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "binning_calls.h"
#include "field_arrays.h"
#include "field_binning.h"
#include "interval_statistics.h"
#include "raised_errors.h"
#include "transform/centroid_sums.h"
#include "transform/field_scans.h"
#include "transform/multiplied_rule.h"
#include "transform/stepping_plan.h"

namespace py = pybind11;

namespace {

// Columns at any stride (the views read() gives step 16 bytes); pieces
// the kernels make are contiguous.
using Column = py::array_t<double, py::array::forcecast>;
using Piece = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Intervals = py::array_t<std::uint64_t, py::array::c_style>;

// A chunk's part in the field's X bounds, and whether its X ascend:
// (points, has a non-NaN X, first X, last X, least and greatest non-NaN X
// as find_x_bounds keeps them, X never decreasing and never NaN).
using ChunkBounds =
    std::tuple<std::size_t, bool, double, double, double, double, bool>;

// The bounds of a contiguous block of X.
ChunkBounds block_bounds(const double* xs, std::size_t count) {
  if (count == 0)
    return {0, false, 0.0, 0.0, 0.0, 0.0, true};
  // A NaN is never a bound after the field's first X, and whether this
  // block's first X is the field's is for the merge to say.
  std::size_t first_number = 0;
  while (first_number < count && std::isnan(xs[first_number]))
    ++first_number;
  double min_x = 0.0;
  double max_x = 0.0;
  const bool has_number = first_number < count;
  if (has_number)
    find_x_bounds(&min_x, &max_x, xs + first_number,
                  static_cast<long>(count - first_number));
  bool ascending = !std::isnan(xs[0]);
  for (std::size_t i = 1; i < count && ascending; ++i)
    ascending = xs[i] >= xs[i - 1];
  return {count, has_number, xs[0], xs[count - 1], min_x, max_x, ascending};
}

ChunkBounds merge_bounds(const ChunkBounds& a, const ChunkBounds& b);

// A chunk at any stride, block by block: a block's bounds merge with the
// ones before as chunks' bounds do.
ChunkBounds chunk_bounds(const Column& x) {
  const auto points = x.unchecked<1>();
  const auto count = static_cast<std::size_t>(x.size());
  py::gil_scoped_release unlocked;
  constexpr std::size_t kBlock = 4096;
  double block[kBlock];
  ChunkBounds bounds{0, false, 0.0, 0.0, 0.0, 0.0, true};
  for (std::size_t at = 0; at < count; at += kBlock) {
    const std::size_t size = std::min(kBlock, count - at);
    for (std::size_t i = 0; i < size; ++i)
      block[i] = points(static_cast<py::ssize_t>(at + i));
    bounds = merge_bounds(bounds, block_bounds(block, size));
  }
  return bounds;
}

// The bounds of chunk a followed by chunk b, as the strict comparisons of
// find_x_bounds over both in turn give them: of equal values (+0 and -0)
// the earlier one stays.
ChunkBounds merge_bounds(const ChunkBounds& a, const ChunkBounds& b) {
  const auto [a_count, a_number, a_first, a_last, a_min, a_max, a_up] = a;
  const auto [b_count, b_number, b_first, b_last, b_min, b_max, b_up] = b;
  if (a_count == 0)
    return b;
  if (b_count == 0)
    return a;
  double min_x = a_min;
  double max_x = a_max;
  if (a_number && b_number) {
    double unused;
    const double mins[2] = {a_min, b_min};
    const double maxes[2] = {a_max, b_max};
    find_x_bounds(&min_x, &unused, mins, 2);
    find_x_bounds(&unused, &max_x, maxes, 2);
  } else if (b_number) {
    min_x = b_min;
    max_x = b_max;
  }
  return {a_count + b_count,
          a_number || b_number,
          a_first,
          b_last,
          min_x,
          max_x,
          a_up && b_up && b_first >= a_last};
}

// bin's intervals are the multiplied rule's when |multiplied|; thin's are
// always stepped from min_x.
using PlanNumbers =
    std::tuple<double, double, double, bool, bool, double, bool, bool>;

// The intervals of one run, for thin or for bin.
BinIntervals plan_of(const PlanNumbers& plan_numbers) {
  const auto [min_x, max_x, width, binning, origin_given, origin, keep_last,
              multiplied] = plan_numbers;
  if (!(std::isfinite(min_x) && std::isfinite(max_x)))
    raise_bounds_not_finite(min_x, max_x);
  // thin's are the intervals of bin's default options.
  BinOptions options;
  if (binning) {
    options.origin_given = origin_given;
    options.origin = origin;
    options.keep_last = keep_last;
    options.bounds =
        multiplied ? BoundsRule::kMultiplied : BoundsRule::kStepped;
  }
  BinIntervals made;
  if (!plan_bin_intervals(options, width, min_x, max_x, &made))
    raise_value_error(binning && multiplied
                          ? kMultipliedTooFar
                          : "the stepping could not be planned");
  return made;
}

py::dict plan_facts(const PlanNumbers& plan_numbers) {
  const BinIntervals made = plan_of(plan_numbers);
  py::dict facts;
  facts["intervals"] = made.plan.interval_count;
  facts["stepped"] = made.stepped;
  facts["final_lower"] = made.last_lower;
  facts["stalled"] = made.stop == SteppingStop::kStalled;
  facts["kept_upper"] = made.kept_upper;
  return facts;
}

Intervals locate(const PlanNumbers& plan_numbers, const Column& x) {
  const BinIntervals made = plan_of(plan_numbers);
  Intervals located(x.size());
  const auto xs = x.unchecked<1>();
  std::uint64_t* out = located.mutable_data();
  const auto count = static_cast<py::ssize_t>(x.size());
  py::gil_scoped_release unlocked;
  for (py::ssize_t i = 0; i < count; ++i)
    out[i] = locate_interval(made.plan, xs(i));
  return located;
}

// The range of |x| among the ranges whose lower bounds are |bounds| (the
// lower bounds of their first intervals, then the end of the last): the
// number of inner bounds at or below x, counted without a branch, since
// the ranges are few and the points come in any order.  A range is the
// intervals [cuts[r], cuts[r + 1]), so x lies in range r exactly when it
// lies in one of them: the lower bounds increase with the intervals.
std::size_t range_of(const std::vector<double>& bounds, double x) {
  std::size_t range = 0;
  for (std::size_t c = 1; c + 1 < bounds.size(); ++c)
    range += static_cast<std::size_t>(x >= bounds[c]);
  return range;
}

// The most ranges a chunk is split into: a point's range fits a byte.
constexpr std::size_t kMostRanges = 255;

// The chunk's points of every range, in file order, as (x, y) pairs in
// the order of the ranges; points in no interval go nowhere.
py::list split_ranges(const PlanNumbers& plan_numbers, const Column& x,
                      const Column& y, const std::vector<std::uint64_t>& cuts) {
  if (x.size() != y.size())
    raise_value_error("x and y differ in length");
  if (cuts.size() < 2 || cuts.size() - 1 > kMostRanges)
    raise_value_error("cuts need a first and a last, and at most 255 ranges");
  const BinIntervals made = plan_of(plan_numbers);
  const std::size_t ranges = cuts.size() - 1;
  const auto xs = x.unchecked<1>();
  const auto ys = y.unchecked<1>();
  const auto count = static_cast<std::size_t>(x.size());
  // Each point's range, kNowhere for a point in no interval: a byte a
  // point instead of its interval, which would take eight.
  constexpr auto kNowhere = static_cast<std::uint8_t>(kMostRanges);
  std::vector<std::uint8_t> range_of_point(count);
  std::vector<std::size_t> sizes(ranges, 0);
  std::vector<double> bounds;
  for (std::uint64_t cut : cuts)
    bounds.push_back(
        lower_bound_of(made.plan, std::min(cut, made.plan.interval_count)));
  {
    py::gil_scoped_release unlocked;
    for (std::size_t i = 0; i < count; ++i) {
      const double x_i = xs(static_cast<py::ssize_t>(i));
      // In an interval exactly when locate_interval finds one.
      if (!(x_i >= made.plan.min_x) || !(x_i < made.plan.final_lower)) {
        range_of_point[i] = kNowhere;
      } else {
        const std::size_t r = range_of(bounds, x_i);
        range_of_point[i] = static_cast<std::uint8_t>(r);
        ++sizes[r];
      }
    }
  }
  std::vector<Piece> pieces_x;
  std::vector<Piece> pieces_y;
  std::vector<std::pair<double*, double*>> ends;
  for (std::size_t r = 0; r < ranges; ++r) {
    pieces_x.emplace_back(static_cast<py::ssize_t>(sizes[r]));
    pieces_y.emplace_back(static_cast<py::ssize_t>(sizes[r]));
    ends.emplace_back(pieces_x.back().mutable_data(),
                      pieces_y.back().mutable_data());
  }
  {
    py::gil_scoped_release unlocked;
    for (std::size_t i = 0; i < count; ++i) {
      if (range_of_point[i] == kNowhere)
        continue;
      auto& [to_x, to_y] = ends[range_of_point[i]];
      *to_x++ = xs(static_cast<py::ssize_t>(i));
      *to_y++ = ys(static_cast<py::ssize_t>(i));
    }
  }
  py::list pieces;
  for (std::size_t r = 0; r < ranges; ++r)
    pieces.append(py::make_tuple(pieces_x[r], pieces_y[r]));
  return pieces;
}

// One range's points, its pieces from every chunk in chunk order, each in
// file order: point i of the whole is point i - starts[p] of piece p.
class RangePoints {
 public:
  RangePoints(const std::vector<Piece>& xs, const std::vector<Piece>& ys) {
    if (xs.size() != ys.size())
      raise_value_error("x and y pieces differ in number");
    for (std::size_t p = 0; p < xs.size(); ++p) {
      if (xs[p].size() != ys[p].size())
        raise_value_error("x and y pieces differ in length");
      if (xs[p].size() == 0)
        continue;
      starts_.push_back(count_);
      x_.push_back(xs[p].data());
      y_.push_back(ys[p].data());
      count_ += static_cast<std::size_t>(xs[p].size());
    }
    starts_.push_back(count_);
  }

  std::size_t count() const { return count_; }

  // Calls visit(x, y) for every point in order.
  template <typename Visit>
  void each(Visit&& visit) const {
    for (std::size_t p = 0; p + 1 < starts_.size(); ++p)
      for (std::size_t i = 0; i < starts_[p + 1] - starts_[p]; ++i)
        visit(x_[p][i], y_[p][i]);
  }

  std::pair<double, double> at(std::size_t i) const {
    const std::size_t p = static_cast<std::size_t>(
        std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin() -
        1);
    return {x_[p][i - starts_[p]], y_[p][i - starts_[p]]};
  }

 private:
  std::vector<const double*> x_;
  std::vector<const double*> y_;
  std::vector<std::size_t> starts_;
  std::size_t count_ = 0;
};

// Every point a range's task is given lies in one of its intervals: the
// split put it there by the same plan.
constexpr const char* kStrayPoints =
    "a point reached a range that does not hold its interval";

// The range's occupied intervals in increasing order, each with its
// members' positions in file order: visit(k, positions, how_many).
template <typename Visit>
void each_interval(const BinIntervals& made, const RangePoints& points,
                   std::uint64_t first, std::uint64_t end, Visit&& visit) {
  std::vector<std::uint64_t> located;
  located.reserve(points.count());
  bool strays = false;
  points.each([&](double x, double) {
    const std::uint64_t k = locate_interval(made.plan, x);
    strays = strays || k < first || k >= end;
    located.push_back(k);
  });
  if (strays)
    throw std::logic_error(kStrayPoints);
  std::vector<std::size_t> order;
  order.reserve(points.count());
  bool ascending = true;
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < located.size(); ++i) {
    ascending = ascending && located[i] >= previous;
    previous = located[i];
    order.push_back(i);
  }
  if (!ascending) {
    // Members of one interval keep their order, so their sums are added
    // in file order: the sort is stable.
    if (end - first <= 4 * order.size() + 65536) {
      std::vector<std::size_t> starts(end - first + 1, 0);
      for (std::size_t i : order)
        ++starts[located[i] - first + 1];
      for (std::size_t k = 1; k < starts.size(); ++k)
        starts[k] += starts[k - 1];
      std::vector<std::size_t> grouped(order.size());
      for (std::size_t i : order)
        grouped[starts[located[i] - first]++] = i;
      order = std::move(grouped);
    } else {
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) {
                         return located[a] < located[b];
                       });
    }
  }
  for (std::size_t at = 0; at < order.size();) {
    std::size_t next = at + 1;
    while (next < order.size() && located[order[next]] == located[order[at]])
      ++next;
    visit(located[order[at]], order.data() + at, next - at);
    at = next;
  }
}

py::tuple range_centroids(const PlanNumbers& plan_numbers,
                          const std::vector<Piece>& xs,
                          const std::vector<Piece>& ys, std::uint64_t first,
                          std::uint64_t end) {
  const BinIntervals made = plan_of(plan_numbers);
  const RangePoints points(xs, ys);
  std::vector<double> cx;
  std::vector<double> cy;
  if (end - first <= std::max<std::size_t>(points.count(), 65536)) {
    // Intervals no more than points: a table of sums, the points added
    // as they come, which is file order within every interval.
    std::vector<CentroidSums> table(end - first);
    std::size_t strays = 0;
    {
      py::gil_scoped_release unlocked;
      points.each([&](double x, double y) {
        const std::uint64_t k = locate_interval(made.plan, x);
        if (k >= first && k < end)
          table[k - first].add(x, y);
        else
          ++strays;
      });
      for (const CentroidSums& sums : table) {
        if (sums.empty())
          continue;
        cx.push_back(sums.mean_x());
        cy.push_back(sums.mean_y());
      }
    }
    if (strays > 0)
      throw std::logic_error(kStrayPoints);
    return py::make_tuple(array_of(std::move(cx)), array_of(std::move(cy)));
  }
  {
    py::gil_scoped_release unlocked;
    each_interval(
        made, points, first, end,
        [&](std::uint64_t, const std::size_t* members, std::size_t count) {
          CentroidSums sums;
          for (std::size_t i = 0; i < count; ++i) {
            const auto [x, y] = points.at(members[i]);
            sums.add(x, y);
          }
          cx.push_back(sums.mean_x());
          cy.push_back(sums.mean_y());
        });
  }
  return py::make_tuple(array_of(std::move(cx)), array_of(std::move(cy)));
}

// (multiplied bounds, exact means) for the names of bin's rules, or the
// ValueError velmarit.bin raises for them.
std::pair<bool, bool> bin_rules(const std::string& bounds,
                                const std::string& mean) {
  BinOptions options;
  parse_bin_rules(bounds, mean, &options);
  return {options.bounds == BoundsRule::kMultiplied,
          options.mean == MeanRule::kExact};
}

// Each occupied interval's row of the range, its values appended to
// values[c] and its count to *counts, made from a State of its members in
// file order as bin_field makes it: an ExactState for exact means.
template <typename State>
void bin_rows(const BinOptions& row_options, const BinIntervals& made,
              const RangePoints& points, std::uint64_t first, std::uint64_t end,
              std::vector<std::vector<double>>* values,
              std::vector<std::int64_t>* counts) {
  const bool medians = needs_y_values(row_options.statistics);
  std::vector<double> row;
  std::vector<double> y_values;
  each_interval(
      made, points, first, end,
      [&](std::uint64_t k, const std::size_t* members, std::size_t count) {
        State state;
        y_values.clear();
        for (std::size_t i = 0; i < count; ++i) {
          const auto [x, y] = points.at(members[i]);
          state.add(x, y);
          if (medians && !std::isnan(y))
            y_values.push_back(y);
        }
        const double median = y_values.empty()
                                  ? no_value()
                                  : median_of(y_values.data(), y_values.size());
        const auto [lower, upper] = interval_bounds(made, k);
        interval_row_values(row_options, state, median, lower, upper, &row);
        for (std::size_t c = 0; c < values->size(); ++c)
          (*values)[c].push_back(row[c]);
        counts->push_back(static_cast<std::int64_t>(sums_of(state).members));
      });
}

py::dict range_bins(const PlanNumbers& plan_numbers,
                    const std::vector<Piece>& xs, const std::vector<Piece>& ys,
                    std::uint64_t first, std::uint64_t end,
                    const std::string& statistics, bool exact_mean,
                    bool skip_nan) {
  BinOptions row_options;
  std::string refused;
  if (!parse_statistics(statistics, &row_options.statistics, &refused))
    raise_value_error("stats: " + refused);
  row_options.mean = exact_mean ? MeanRule::kExact : MeanRule::kExtended;
  row_options.skip_nan = skip_nan;
  const std::vector<std::string> names = column_names(row_options.statistics);
  const BinIntervals made = plan_of(plan_numbers);
  const RangePoints points(xs, ys);
  std::vector<std::vector<double>> values(names.size());
  std::vector<std::int64_t> counts;
  {
    py::gil_scoped_release unlocked;
    if (exact_mean)
      bin_rows<ExactState>(row_options, made, points, first, end, &values,
                           &counts);
    else
      bin_rows<FullState>(row_options, made, points, first, end, &values,
                          &counts);
  }
  py::dict columns;
  for (std::size_t c = 0; c < names.size(); ++c) {
    if (names[c] == "count")
      columns[py::str(names[c])] = array_of(std::vector<std::int64_t>(counts));
    else
      columns[py::str(names[c])] = array_of(std::move(values[c]));
  }
  return columns;
}

}  // namespace

void add_cluster_kernels(py::module_& module) {
  module.def("_version", [] { return std::string(VELMARIT_VERSION); });
  module.def("_chunk_bounds", &chunk_bounds, py::arg("x"));
  module.def("_merge_bounds", &merge_bounds, py::arg("a"), py::arg("b"));
  module.def("_plan_facts", &plan_facts, py::arg("plan_numbers"));
  module.def("_locate", &locate, py::arg("plan_numbers"), py::arg("x"));
  module.def("_split_ranges", &split_ranges, py::arg("plan_numbers"),
             py::arg("x"), py::arg("y"), py::arg("cuts"));
  module.def("_range_centroids", &range_centroids, py::arg("plan_numbers"),
             py::arg("xs"), py::arg("ys"), py::arg("first"), py::arg("end"));
  module.def("_bin_rules", &bin_rules, py::arg("bounds"), py::arg("mean"));
  module.def("_range_bins", &range_bins, py::arg("plan_numbers"), py::arg("xs"),
             py::arg("ys"), py::arg("first"), py::arg("end"), py::arg("stats"),
             py::arg("exact_mean"), py::arg("skip_nan"));
}
