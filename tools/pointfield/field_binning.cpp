#include "field_binning.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "transform/bounds_pass.h"
#include "transform/centroid_sums.h"
#include "transform/extended_precision.h"
#include "transform/interval_bins.h"
#include "transform/located_sample.h"
#include "transform/multiplied_rule.h"
#include "transform/pass_fitting.h"
#include "transform/ranged_passes.h"
#include "transform/sorted_pass.h"
#include "transform/stepping_plan.h"

namespace {

// What the steps of one run share.
struct Run {
  const FieldView& field;
  const BinOptions& options;
  const unsigned workers;
  const std::size_t budget;  // for tables, kept values and held rows
  const std::size_t window_records;
  const double width;
  IntervalRowSink* const sink;
  BinReport* const report;
  FileBounds bounds{};
  BinIntervals intervals{};
  LowerBoundWalk bounds_walk{intervals.plan};
  LocatedSample sample{};
  std::vector<double> values{};  // of the rows being handed on
  std::vector<IntervalRow> rows{};
  std::size_t columns = 0;    // values in a row
  bool bounds_wanted = true;  // by the sink or the statistics
  std::size_t batched = 0;    // rows gathered in |rows| and |values|
  std::uint64_t members = 0;  // points the rows took
};

BinOutcome outcome_of(PassStatus status) {
  switch (status) {
    case PassStatus::kReadFailed:
      return BinOutcome::kReadFailed;
    case PassStatus::kCancelled:
      return BinOutcome::kCancelled;
    case PassStatus::kDone:
      return BinOutcome::kFinished;
    case PassStatus::kNoMemory:
    case PassStatus::kOverBudget:
      break;
  }
  return BinOutcome::kNoMemory;
}

// Ends the run with |outcome|, the started sink abandoned.
void end_with(Run& run, BinOutcome outcome) {
  run.report->outcome = outcome;
  if (run.report->sink_started && outcome != BinOutcome::kSinkRefused)
    run.sink->abandon();
}

// Ends the run with |status| unless it is kDone; true when it did.
bool ended_by(Run& run, PassStatus status) {
  if (status == PassStatus::kDone)
    return false;
  end_with(run, outcome_of(status));
  return true;
}

bool start_sink(Run& run) {
  run.report->sink_started = true;
  if (run.sink->start(*run.report))
    return true;
  end_with(run, BinOutcome::kSinkRefused);
  return false;
}

// Rows of count and mean, or of count, mean and sum, made of an interval's
// sums on the worker that finishes a sparse shard (interval_bins.h), so
// that the thread that hands the rows on does no division.  A row holds
// what the statistics ask for and no more: a million lone points make a
// million rows, and every byte more is pages more to fault in, which cost
// more than walking to the bounds where the rows are handed on.
struct MeanRow {
  std::uint64_t interval;
  std::uint64_t members;
  Point mean;
};

struct SumsRow {
  std::uint64_t interval;
  std::uint64_t members;
  Point mean;
  Point sum;
};

struct MeanRows {
  using Row = MeanRow;

  MeanRow row(std::uint64_t k, const CentroidSums& sums) const {
    return {k, sums.members, {sums.mean_x(), sums.mean_y()}};
  }
};

struct SumsRows {
  using Row = SumsRow;

  SumsRow row(std::uint64_t k, const CentroidSums& sums) const {
    return {k,
            sums.members,
            {sums.mean_x(), sums.mean_y()},
            {static_cast<double>(sums.sum_x), static_cast<double>(sums.sum_y)}};
  }
};

// Whether MeanRows hold every value of |statistics|' rows.
bool mean_rows_suffice(const std::vector<Statistic>& statistics) {
  return std::all_of(statistics.begin(), statistics.end(), [](Statistic s) {
    return s == Statistic::kCount || s == Statistic::kMean ||
           s == Statistic::kLower || s == Statistic::kUpper;
  });
}

// A row's count, mean and sum as the statistics ask for them: of a State,
// or of a row that holds them.
inline std::uint64_t members_of(const MeanRow& row) { return row.members; }

inline std::uint64_t members_of(const SumsRow& row) { return row.members; }

inline const FullState* full_of(const MeanRow&) { return nullptr; }

inline const FullState* full_of(const SumsRow&) { return nullptr; }

template <typename State>
std::uint64_t members_of(const State& state) {
  return sums_of(state).members;
}

// mean_x and mean_y by the options' rule, over the Y values that are not
// NaN with --skip-nan.  Rows are made only under the default rules, so
// they hold their means already.
inline Point means_of(const BinOptions&, const MeanRow& row) {
  return row.mean;
}

inline Point means_of(const BinOptions&, const SumsRow& row) {
  return row.mean;
}

template <typename State>
Point means_of(const BinOptions& options, const State& state) {
  const CentroidSums& sums = sums_of(state);
  const FullState* full = full_of(state);
  const ExactState* exact = exact_of(state);
  if (options.mean == MeanRule::kExact) {
    const double mean_x = exact->x_sum.mean(sums.members);
    if (options.skip_nan)
      return {mean_x, full->y_values == 0 ? no_value()
                                          : exact->y_sum.mean(full->y_values)};
    // A NaN Y makes the mean the NaN velmarit's mean would be.
    if (full->y_values < sums.members)
      return {mean_x, mean_of(sums.sum_y, sums.members)};
    return {mean_x, exact->y_sum.mean(sums.members)};
  }
  const double mean_x = mean_of(sums.sum_x, sums.members);
  if (options.skip_nan)
    return {mean_x, full->y_values == 0 ? no_value()
                                        : mean_of(full->y_sum, full->y_values)};
  return {mean_x, mean_of(sums.sum_y, sums.members)};
}

// sum_x and sum_y rounded to double, sum_y over the Y values that are not
// NaN with --skip-nan.
inline Point rounded_sums_of(const BinOptions&, const SumsRow& row) {
  return row.sum;
}

template <typename State>
Point rounded_sums_of(const BinOptions& options, const State& state) {
  const CentroidSums& sums = sums_of(state);
  const FullState* full = full_of(state);
  return {static_cast<double>(sums.sum_x),
          static_cast<double>(options.skip_nan ? full->y_sum : sums.sum_y)};
}

// The values of one row, in the order of the chosen statistics' columns,
// of a State or a row, written from |values| on; returns where they end.
template <typename Source>
double* row_values(const BinOptions& options, const Source& source,
                   double median, double lower, double upper, double* values) {
  const FullState* full = full_of(source);
  auto number = [&values](double value) { *values++ = value; };
  for (Statistic statistic : options.statistics) {
    switch (statistic) {
      case Statistic::kCount:
        number(static_cast<double>(members_of(source)));
        break;
      case Statistic::kMean: {
        const Point means = means_of(options, source);
        number(means.x);
        number(means.y);
        break;
      }
      case Statistic::kSum:
        // MeanRows are made only for statistics without sums.
        if constexpr (!std::is_same_v<Source, MeanRow>) {
          const Point sums = rounded_sums_of(options, source);
          number(sums.x);
          number(sums.y);
        }
        break;
      case Statistic::kMin:
        number(min_of(*full));
        break;
      case Statistic::kMax:
        number(max_of(*full));
        break;
      case Statistic::kMedian:
        number(median);
        break;
      case Statistic::kStd:
        number(sample_std_of(*full));
        break;
      case Statistic::kFirst:
        number(full->first.x);
        number(full->first.y);
        break;
      case Statistic::kLast:
        number(full->last.x);
        number(full->last.y);
        break;
      case Statistic::kLower:
        number(lower);
        break;
      case Statistic::kUpper:
        number(upper);
        break;
    }
  }
  return values;
}

// The values of one row, as many as its columns.
template <typename Source>
void row_values(const BinOptions& options, const Source& source, double median,
                double lower, double upper, std::vector<double>* values) {
  // Two values a statistic at most; no column names are made per row.
  values->resize(2 * options.statistics.size());
  const double* end =
      row_values(options, source, median, lower, upper, values->data());
  values->resize(static_cast<std::size_t>(end - values->data()));
}

// The bounds of interval |k|: rows come in increasing order of their
// intervals, so their bounds are walked to, never searched for.  NaN where
// nobody reads them.
IntervalBounds walk_to_bounds(Run& run, std::uint64_t k) {
  if (!run.bounds_wanted)
    return {no_value(), no_value()};
  return interval_bounds(run.intervals, k, &run.bounds_walk);
}

// Hands on the row of interval |k|, of a State or a row; false when the
// sink refused it, which ends the run.
template <typename Source>
bool hand_on(Run& run, std::uint64_t k, const Source& source, double median) {
  const auto [lower, upper] = walk_to_bounds(run, k);
  row_values(run.options, source, median, lower, upper, &run.values);
  const std::uint64_t members = members_of(source);
  const IntervalRow row{
      k, lower, upper, members, run.values.data(), run.values.size()};
  if (!run.sink->take(row)) {
    end_with(run, BinOutcome::kWriteFailed);
    return false;
  }
  ++run.report->rows_written;
  run.members += members;
  return true;
}

// Rows gathered for one call of the sink: enough to make its calls rare,
// few enough to stay in the first cache levels.
constexpr std::size_t kBatchRows = 256;

// Hands the gathered rows on in one call of the sink; false when it
// refused one.
bool hand_on_batch(Run& run) {
  const std::size_t batch = run.batched;
  run.batched = 0;
  if (batch == 0)
    return true;
  const std::size_t taken = run.sink->take_rows(run.rows.data(), batch);
  run.report->rows_written += taken;
  for (std::size_t i = 0; i < taken; ++i)
    run.members += run.rows[i].count;
  if (taken == batch)
    return true;
  end_with(run, BinOutcome::kWriteFailed);
  return false;
}

// Gathers |count| rows the workers made, each with its bounds, into
// batches across the calls (a shard's run of rows is often only a few),
// handing each batch on once it is full; false when the sink refused one.
// hand_on_batch() hands on the last.
template <typename Row>
bool gather(Run& run, const Row* made, std::size_t count) {
  const std::size_t columns = run.columns;
  const double missing = no_value();
  run.rows.resize(kBatchRows);
  run.values.resize(kBatchRows * columns);
  for (std::size_t i = 0; i < count; ++i) {
    if (run.batched == kBatchRows && !hand_on_batch(run))
      return false;
    const Row& row = made[i];
    // Not even called where nobody reads them: the pair it returns comes
    // back through the stack, and reading it from there as a whole waits
    // for the two stores that put it there.
    double lower = missing;
    double upper = missing;
    if (run.bounds_wanted) {
      const IntervalBounds bounds = walk_to_bounds(run, row.interval);
      lower = bounds.lower;
      upper = bounds.upper;
    }
    double* values = run.values.data() + run.batched * columns;
    // Field by field: a copy of the pair as a whole would load as one
    // what was stored as two, which the store buffer cannot forward.
    IntervalRow& out = run.rows[run.batched++];
    out.interval = row.interval;
    out.lower = lower;
    out.upper = upper;
    out.count = row.members;
    out.values = values;
    out.value_count = columns;
    row_values(run.options, row, missing, lower, upper, values);
  }
  return true;
}

// Hands on the rows of one range's bins in order; false once the sink
// refused one.
template <typename State, typename Summary>
bool hand_on(Run& run, const IntervalBins<State, Summary>& bins,
             bool keep_y_values) {
  if constexpr (IntervalBins<State, Summary>::kMakesRows) {
    if (!keep_y_values)
      return bins.visit_rows([&](const typename Summary::Row* rows,
                                 std::size_t count) {
        return gather(run, rows, count);
      }) && hand_on_batch(run);
  }
  return bins.visit_with_values([&](std::uint64_t k, const State& state,
                                    double* values, std::size_t count) {
    const double median = count > 0 ? median_of(values, count) : no_value();
    return hand_on(run, k, state, median);
  });
}

// Any field in the routing pass: every interval at once when its states
// and kept values fit the budget, otherwise range by range.
template <typename State, typename Summary>
void bin_routed(Run& run) {
  using Bins = IntervalBins<State, Summary>;
  const SteppingPlan& plan = run.intervals.plan;
  const bool keep_y_values = needs_y_values(run.options.statistics);
  run.sample = locate_sample(plan, run.bounds.sample, run.bounds.sample_stride);
  const BinningPasses passes{
      run.field, plan, run.sample, run.workers, run.window_records, run.budget};
  PassStatus status = PassStatus::kDone;
  {
    auto bins = std::make_unique<Bins>(keep_y_values);
    status = bin_range(passes, {0, plan.interval_count}, bins.get());
    if (status == PassStatus::kDone) {
      hand_on(run, *bins, keep_y_values);
      return;
    }
  }
  if (status == PassStatus::kOverBudget || status == PassStatus::kNoMemory) {
    // No row is handed on yet: the ranges start afresh.
    bool taken = true;
    status = bin_in_ranges<State, Summary>(
        passes, keep_y_values, [&](const Bins& range) {
          taken = hand_on(run, range, keep_y_values);
          return taken;
        });
    if (!taken)
      return;
  }
  ended_by(run, status);
}

// One occupied interval as the sorted pass hands it on.
template <typename State>
struct SortedRow {
  std::uint64_t interval;
  State state;
  double median;
};

// What the sorted pass makes of one interval's run of records: its State,
// and the median of its Y values that are not NaN when it is asked for,
// found over a copy of them in the walker's scratch.
template <typename BinState>
struct BinSummary {
  using State = BinState;
  using Row = SortedRow<BinState>;

  bool medians = false;

  std::size_t scratch_values(std::size_t records) const {
    return medians ? records : 0;
  }

  Row row(std::uint64_t k, const State& state, const FieldWindow& points,
          std::size_t begin, std::size_t end, double* scratch) const {
    double median = no_value();
    if (medians) {
      std::size_t values = 0;
      for (std::size_t i = begin; i < end; ++i) {
        const double y = points.y(i);
        if (!std::isnan(y))
          scratch[values++] = y;
      }
      if (values > 0)
        median = median_of(scratch, values);
    }
    return {k, state, median};
  }
};

// A field whose X never decreases in one sorted pass, its rows held until
// the pass is done; false when they would take more than their share of
// the budget, or memory ran out, or the field cannot be seen whole, which
// leaves the field to the routing pass.  Any other failure ends the run.
template <typename State>
bool bin_sorted(Run& run) {
  const std::size_t held_bytes = run.budget / 4;
  std::vector<SortedRow<State>> rows;
  // Room for a row per interval or per point, within their share of the
  // budget, had at once: grown by doubling, the rows would be copied and
  // their pages touched again on every growth.  Without it they grow.
  try {
    rows.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
        {run.intervals.plan.interval_count, run.report->points_read,
         held_bytes / sizeof(SortedRow<State>)})));
  } catch (const std::bad_alloc&) {
  }
  const BinSummary<State> summary{needs_y_values(run.options.statistics)};
  PassStatus status = run_sorted_pass(run.field, run.intervals.plan, summary,
                                      run.workers, held_bytes, &rows);
  if (status == PassStatus::kDone && !run.field.unchanged())
    status = PassStatus::kReadFailed;
  if (status == PassStatus::kOverBudget || status == PassStatus::kNoMemory)
    return false;
  run.report->sorted_pass = true;
  if (ended_by(run, status))
    return true;
  for (const SortedRow<State>& row : rows) {
    if (!hand_on(run, row.interval, row.state, row.median))
      break;
  }
  return true;
}

// |Summary| makes the rows of sparse shards on the workers, or none.
template <typename State, typename Summary = NoSummary>
void bin_intervals(Run& run) {
  if (run.bounds.ascending && bin_sorted<State>(run))
    return;
  bin_routed<State, Summary>(run);
}

void bin(Run& run) {
  BinReport& report = *run.report;
  report.points_read = run.field.point_count();
  if (report.points_read == 0) {
    start_sink(run);
    return;
  }
  PassStatus status =
      find_x_bounds_in_file(run.field, run.workers, &run.bounds);
  // The passes read only the points the field held when the bounds were
  // found: one rewritten or shortened meanwhile would bin other points.
  if (status == PassStatus::kDone && !run.field.unchanged())
    status = PassStatus::kReadFailed;
  if (ended_by(run, status))
    return;
  report.min_x = run.bounds.min_x;
  report.max_x = run.bounds.max_x;
  report.nan_x = run.bounds.holds_nan;
  report.final_lower = report.min_x;
  report.points_in_no_interval = report.points_read;
  if (std::isnan(report.min_x)) {
    // velmarit steps nothing from a NaN first X, and neither does bin.
    start_sink(run);
    return;
  }
  if (std::isinf(report.min_x) || std::isinf(report.max_x)) {
    end_with(run, BinOutcome::kBoundsNotFinite);
    return;
  }
  BinIntervals& intervals = run.intervals;
  if (!plan_bin_intervals(run.options, run.width, report.min_x, report.max_x,
                          &intervals)) {
    end_with(run, BinOutcome::kNotPlanned);
    return;
  }
  report.final_lower = intervals.last_lower;
  report.stop = intervals.stop;
  report.intervals_stepped = intervals.stepped;
  if (!start_sink(run))
    return;
  run.bounds_wanted =
      run.sink->reads_bounds() ||
      std::any_of(run.options.statistics.begin(), run.options.statistics.end(),
                  [](Statistic s) {
                    return s == Statistic::kLower || s == Statistic::kUpper;
                  });
  run.columns = column_names(run.options.statistics).size();
  if (intervals.plan.interval_count > 0) {
    if (run.options.mean == MeanRule::kExact)
      bin_intervals<ExactState>(run);
    else if (needs_full_state(run.options.statistics) || run.options.skip_nan)
      bin_intervals<FullState>(run);
    else if (mean_rows_suffice(run.options.statistics))
      bin_intervals<CentroidSums, MeanRows>(run);
    else
      bin_intervals<CentroidSums, SumsRows>(run);
    if (report.outcome != BinOutcome::kFinished)
      return;
  }
  report.points_in_no_interval = report.points_read - run.members;
}

}  // namespace

void bin_field(const FieldView& field, double width, const BinOptions& options,
               IntervalRowSink* sink, BinReport* report) {
  *report = BinReport{};
  FieldView watched = field;
  watched.watch_cancel(options.cancel);
  // Everything the passes hold beside their tables is had from the budget
  // first, before any worker starts.
  const PassFit fit = fit_passes_to_budget(
      std::max(kFewestTableBytes, options.memory_budget_bytes),
      std::max(1u, options.workers), field.point_count());
  Run run{.field = watched,
          .options = options,
          .workers = fit.workers,
          .budget = fit.table_bytes,
          .window_records = fit.window_records,
          .width = width,
          .sink = sink,
          .report = report};
  try {
    bin(run);
  } catch (const std::bad_alloc&) {
    end_with(run, BinOutcome::kNoMemory);
  }
}

bool plan_bin_intervals(const BinOptions& options, double width, double min_x,
                        double max_x, BinIntervals* intervals) {
  const double start = options.origin_given ? options.origin : min_x;
  SteppingPlan& plan = intervals->plan;
  if (options.bounds == BoundsRule::kMultiplied) {
    if (build_multiplied_plan(start, max_x, width, &plan) != 0)
      return false;
    intervals->last_lower =
        multiplied_bound(*plan.multiplied, plan.interval_count);
  } else {
    if (build_stepping_plan(start, max_x, width, &plan) != 0)
      return false;
    intervals->last_lower = plan.final_lower;
  }
  intervals->stepped = plan.interval_count;
  intervals->stop = plan.stop;
  // Where the next step would have ended, or max_x where the stepping
  // stalled; under the multiplied rule the next interval's reported bound.
  if (plan.multiplied) {
    intervals->kept_upper =
        multiplied_bound(*plan.multiplied, intervals->stepped + 1);
  } else {
    const double next =
        static_cast<double>(static_cast<Extended>(intervals->last_lower) +
                            static_cast<Extended>(width));
    intervals->kept_upper = next > intervals->last_lower ? next : max_x;
  }
  if (options.keep_last) {
    if (plan.multiplied)
      keep_last_multiplied_stretch(&plan, max_x);
    else
      keep_last_stretch(&plan, max_x);
  }
  return true;
}

void interval_row_values(const BinOptions& options, const FullState& state,
                         double median, double lower, double upper,
                         std::vector<double>* values) {
  row_values(options, state, median, lower, upper, values);
}

void interval_row_values(const BinOptions& options, const ExactState& state,
                         double median, double lower, double upper,
                         std::vector<double>* values) {
  row_values(options, state, median, lower, upper, values);
}
