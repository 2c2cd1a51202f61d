/*
 * Bins a field held in memory and hands the result to Python as a dict of arrays. bin_columns
 * turns its arguments into BinOptions, runs bin_field on them with a BinColumns as the sink, and
 * then maps the report's outcome to a return or an exception. Rows are gathered in plain C++
 * vectors because the work runs without the GIL; numpy arrays are made from them only after it is
 * held again.
 */
#include "binning_calls.h"

#include <pybind11/numpy.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "call_watch.h"
#include "coordinate_text.h"
#include "field_arrays.h"
#include "field_binning.h"
#include "interval_statistics.h"
#include "platform/memory_budget.h"
#include "raised_errors.h"
#include "thinning_calls.h"

namespace py = pybind11;

namespace {

// The rows, one vector a column: the counts, or any other statistic's
// values.
class BinColumns final : public IntervalRowSink {
 public:
  // Both counts and values get a slot for every column, so one index serves all three vectors; the
  // slot of the other kind stays empty.
  explicit BinColumns(const std::vector<std::string>& names)
      : is_count(names.size()), counts(names.size()), values(names.size()) {
    for (std::size_t i = 0; i < names.size(); ++i)
      is_count[i] = names[i] == "count";
  }

  bool start(const BinReport&) override { return true; }

  bool take(const IntervalRow& row) override {
    // Values are matched to columns by position, so a row must follow the order of the names given
    // to the constructor and hold no more values than there are names.
    for (std::size_t i = 0; i < row.value_count; ++i) {
      if (is_count[i])
        counts[i].push_back(static_cast<std::int64_t>(row.count));
      else
        values[i].push_back(row.values[i]);
    }
    return true;
  }

  // Drops the rows gathered so far but keeps one empty vector a column, so indexing by column
  // still works.
  void abandon() override {
    counts.assign(counts.size(), {});
    values.assign(values.size(), {});
  }

  std::vector<bool> is_count;
  std::vector<std::vector<std::int64_t>> counts;
  std::vector<std::vector<double>> values;
};

}  // namespace

const char kMultipliedTooFar[] =
    "the largest X lies in interval 2^53 or beyond: the multiplied bounds "
    "count no further";

void raise_bounds_not_finite(double min_x, double max_x) {
  raise_value_error("the X bounds " + format_coordinate(min_x) + " .. " +
                    format_coordinate(max_x) + " are not finite");
}

// Bounds are checked first, so when both names are wrong the error is about bounds.
void parse_bin_rules(const std::string& bounds, const std::string& mean,
                     BinOptions* options) {
  if (bounds == "multiplied")
    options->bounds = BoundsRule::kMultiplied;
  else if (bounds == "stepped")
    options->bounds = BoundsRule::kStepped;
  else
    raise_value_error("bounds is 'stepped' or 'multiplied'");
  if (mean == "exact")
    options->mean = MeanRule::kExact;
  else if (mean == "extended")
    options->mean = MeanRule::kExtended;
  else
    raise_value_error("mean is 'extended' or 'exact'");
}

py::dict bin_columns(const FieldView& field, double width,
                     const std::string& statistics, bool origin_given,
                     double origin, bool keep_last, const std::string& bounds,
                     const std::string& mean, bool skip_nan, int threads) {
  BinOptions options;
  std::string refused;
  if (!parse_statistics(statistics, &options.statistics, &refused))
    raise_value_error("stats: " + refused);
  parse_bin_rules(bounds, mean, &options);
  options.origin_given = origin_given;
  options.origin = origin;
  options.keep_last = keep_last;
  options.skip_nan = skip_nan;
  options.workers = workers_for_call(threads);
  options.memory_budget_bytes = memory_budget_bytes();
  // The flag, the columns and the report live on this stack frame while another thread may use
  // them; run_watching_signals returns only once the work has ended.
  std::atomic<bool> cancel{false};
  options.cancel = &cancel;
  const std::vector<std::string> names = column_names(options.statistics);
  BinColumns columns(names);
  BinReport report;
  // False means a signal handler raised and the Python error is already set, so it is passed on
  // before the report is looked at.
  if (!run_watching_signals(&cancel, [&] {
        bin_field(field, width, options, &columns, &report);
      }))
    throw py::error_already_set();
  switch (report.outcome) {
    case BinOutcome::kFinished:  // also no points, or a NaN first X
      break;
    case BinOutcome::kBoundsNotFinite:
      // This call does not return, so control cannot run on into the next case.
      raise_bounds_not_finite(report.min_x, report.max_x);
    case BinOutcome::kNoMemory:
      throw std::bad_alloc();
    case BinOutcome::kNotPlanned:
      if (options.bounds == BoundsRule::kMultiplied)
        raise_value_error(kMultipliedTooFar);
      throw std::logic_error("bin ended in a way the module does not expect");
    // BinColumns accepts every row, and the cancel flag is set only when a signal handler raised,
    // which has already thrown above.
    case BinOutcome::kReadFailed:
    case BinOutcome::kSinkRefused:
    case BinOutcome::kWriteFailed:
    case BinOutcome::kCancelled:
      throw std::logic_error("bin ended in a way the module does not expect");
  }
  py::dict result;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Both arms are wrapped in py::array to give the conditional one type. A run without rows
    // still yields every key, with empty arrays.
    result[py::str(names[i])] =
        columns.is_count[i] ? py::array(array_of(std::move(columns.counts[i])))
                            : py::array(array_of(std::move(columns.values[i])));
  }
  return result;
}
