// bin's whole job over any field view, without a command line: the X
// bounds, then every statistic of every occupied interval on the passes
// velmarit runs, each interval's row handed to a sink the caller gives in
// interval order, and what happened told back as a structured report from
// which the caller words its own messages.  Nothing here prints.
//
// The intervals are velmarit's stepping from the smallest X (or from an
// origin), with the stretch at the end left out or kept as one more
// interval.  Each row's values are those of the statistics' definitions
// (interval_statistics.h) bit for bit, for any view of the same points,
// any number of workers and any budget.

#ifndef VELMARIT_TOOLS_POINTFIELD_FIELD_BINNING_H_
#define VELMARIT_TOOLS_POINTFIELD_FIELD_BINNING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "interval_statistics.h"
#include "point_field/field_view.h"
#include "point_field/record_index.h"
#include "transform/interval_step.h"
#include "transform/multiplied_rule.h"
#include "transform/stepping_plan.h"

enum class BinOutcome {
  kFinished,         // also a field without points, or with a NaN first X
  kBoundsNotFinite,  // an infinite X bound: nothing can be stepped from it
  kNotPlanned,       // the stepping could not be planned; under the
                     // multiplied rule, more than 2^53 intervals
  kReadFailed,       // a read failed, or the field changed between passes
  kNoMemory,         // memory the run needed could not be had
  kSinkRefused,      // the sink's start() said no
  kWriteFailed,      // the sink's take() said no; the rows before it stand
  kCancelled,        // the cancel flag was seen set between windows
};

// How the X axis is cut.  kStepped is velmarit's stepping from the origin
// by repeated addition (stepping_plan.h); kMultiplied the numpy and
// pandas idiom, floor((x - origin) / width) (multiplied_rule.h).
enum class BoundsRule { kStepped, kMultiplied };

// How the mean columns are divided.  kExtended is velmarit's: the
// extended sum divided by the count in extended precision, then rounded
// to double.  kExact is the exact sum divided by the count and rounded
// once (exact_sum.h): the correctly rounded mean.
enum class MeanRule { kExtended, kExact };

struct BinOptions {
  // The statistics of each row, in the order of its values.
  std::vector<Statistic> statistics;
  // Step from |origin| instead of the smallest X; points below it fall in
  // no interval.
  bool origin_given = false;
  double origin = 0.0;
  // The stretch from where the stepping stops up to the largest X is one
  // more interval instead of being left out.
  bool keep_last = false;
  BoundsRule bounds = BoundsRule::kStepped;
  MeanRule mean = MeanRule::kExtended;
  // NaN Y values are left out of mean_y and sum_y as they are of the
  // other statistics of Y: the mean of the others (none: NaN) and their
  // extended sum (none: +0).
  bool skip_nan = false;
  unsigned workers = 1;
  // Bytes the run may hold: the workers' stacks and buffers are fitted to
  // it first (fewer workers, smaller windows), the tables get the rest; a
  // budget below the smallest one the passes work with is raised to it.
  // Medians keep their intervals' Y values within it, range by range, and
  // beyond it only for one interval that holds more than it can.
  std::size_t memory_budget_bytes = 0;
  // Looked at before every window read; set, it ends the run as
  // kCancelled.  Null: the run is never cancelled.
  const std::atomic<bool>* cancel = nullptr;
};

struct BinReport {
  RecordIndex points_read = 0;
  double min_x = 0.0;  // the X bounds, as velmarit finds them
  double max_x = 0.0;
  bool nan_x = false;  // some X is NaN: the first, or one in no interval
  bool sink_started = false;
  // Where the stepping stopped (before a kept last interval), how, and
  // the points no row took: those from there up to max_x unless the
  // stretch was kept, those below the origin, those with a NaN X.  Under
  // the multiplied rule, the reported lower bound of the largest X's
  // interval, and points whose quotient is below 0 instead of below the
  // origin.
  double final_lower = 0.0;
  SteppingStop stop = SteppingStop::kPassedMax;
  std::uint64_t points_in_no_interval = 0;
  std::uint64_t intervals_stepped = 0;  // before a kept last interval
  std::uint64_t rows_written = 0;       // rows the sink took
  // The field's X never decreases and the sorted pass binned it, its rows
  // within a quarter of the budget; otherwise the routing pass did.
  bool sorted_pass = false;
  BinOutcome outcome = BinOutcome::kFinished;
};

// One occupied interval: its index in the stepping (the kept last
// interval is the one after the stepped ones), bounds, member count, and
// one value per output column of the chosen statistics in their order
// (column_names()), count's column holding the count as a double.
struct IntervalRow {
  std::uint64_t interval;
  double lower;
  double upper;
  std::uint64_t count;
  const double* values;
  std::size_t value_count;
};

// Takes a run's rows in the order of their intervals.  Its calls come from
// the thread that called bin_field, one at a time, and must not throw; a
// std::bad_alloc that escapes one ends the run as kNoMemory.
class IntervalRowSink {
 public:
  virtual ~IntervalRowSink() = default;

  // Called once, when the bounds are known and the intervals planned,
  // before the binning passes and the first row; also for a field without
  // points or with a NaN first X, which give no row.  False ends the run
  // as kSinkRefused.
  virtual bool start(const BinReport& report) = 0;

  // One more row; false (a failed write) ends the run as kWriteFailed.
  virtual bool take(const IntervalRow& row) = 0;

  // The next |count| rows at once, as |count| calls of take() would give
  // them: a sink that writes a batch in one step spares a call per row,
  // a million of them for a million lone points.  Returns the rows it
  // took; fewer than |count| ends the run as kWriteFailed.
  virtual std::size_t take_rows(const IntervalRow* rows, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      if (!take(rows[i]))
        return i;
    return count;
  }

  // Called when a run that had started the sink fails or is cancelled
  // before its last row: what it took is no complete result.
  virtual void abandon() = 0;

  // Whether the sink reads the rows' lower and upper bounds.  Finding them
  // is a walk of the stepping for every row; a sink that never looks at
  // them, under statistics that ask for neither, is handed NaN bounds and
  // spares the walk.  Asked once, after start().
  virtual bool reads_bounds() const { return true; }
};

// Bins |field| into intervals of |width| by |options|, fills *report and
// hands the rows to |sink|.  A width of 0 (or one too small to raise the
// lower bound) stalls the stepping where it cannot go on; a negative one
// cannot be planned.
void bin_field(const FieldView& field, double width, const BinOptions& options,
               IntervalRowSink* sink, BinReport* report);

// bin_field's intervals for the X bounds min_x and max_x, planned as
// bin_field plans them, for a caller that bins points of its own into
// them: the plan (with the kept last stretch as interval |stepped| when
// options.keep_last), where and how the stepping stopped, and the upper
// bound of the kept stretch.
struct BinIntervals {
  SteppingPlan plan;
  std::uint64_t stepped = 0;
  double last_lower = 0.0;
  SteppingStop stop = SteppingStop::kPassedMax;
  double kept_upper = 0.0;
};

// Plans |intervals| from options.origin (when given) or min_x; false when
// the stepping could not be planned.
bool plan_bin_intervals(const BinOptions& options, double width, double min_x,
                        double max_x, BinIntervals* intervals);

struct IntervalBounds {
  double lower;
  double upper;
};

// The bounds that interval k's row gives: L_k and L_k+1 of the stepping,
// the kept stretch ending at kept_upper; under the multiplied rule the
// reported bounds of k and k + 1, which are not the first members its
// lookup cuts at.  With |walk| (over intervals.plan) each L_k is walked
// to, for k that never decrease from one call to the next, as rows come;
// without it, each is searched for.  Both give the same bits.
inline IntervalBounds interval_bounds(const BinIntervals& intervals,
                                      std::uint64_t k,
                                      LowerBoundWalk* walk = nullptr) {
  if (const auto& rule = intervals.plan.multiplied)
    return {multiplied_bound(*rule, k), multiplied_bound(*rule, k + 1)};
  auto lower_of = [&](std::uint64_t i) {
    return walk != nullptr ? walk->at(i) : lower_bound_of(intervals.plan, i);
  };
  const double lower = lower_of(k);
  return {lower,
          k < intervals.stepped ? lower_of(k + 1) : intervals.kept_upper};
}

// The values of interval k's row as bin_field hands them on, in the order
// of the columns of options.statistics: |state| holds its members added in
// file order, |median| the median of their Y values that are not NaN (or
// no_value()), |lower| and |upper| its bounds.  A FullState holds no exact
// sums, so with it options.mean must be MeanRule::kExtended; an ExactState
// serves either rule.
void interval_row_values(const BinOptions& options, const FullState& state,
                         double median, double lower, double upper,
                         std::vector<double>* values);
void interval_row_values(const BinOptions& options, const ExactState& state,
                         double median, double lower, double upper,
                         std::vector<double>* values);

#endif  // VELMARIT_TOOLS_POINTFIELD_FIELD_BINNING_H_
