#include "transform/field_thinning.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "platform/mapping_faults.h"
#include "point_field/point_field.h"
#include "transform/bounds_pass.h"
#include "transform/centroid_sums.h"
#include "transform/interval_bins.h"
#include "transform/located_sample.h"
#include "transform/pass_fitting.h"
#include "transform/ranged_passes.h"
#include "transform/sorted_pass.h"
#include "transform/stepping_plan.h"

namespace {

// velmarit's rows: each occupied interval's centroid, which sparse shards
// divide out on the workers.
struct CentroidRows {
  using Row = Point;

  Point row(std::uint64_t, const CentroidSums& sums) const {
    return {sums.mean_x(), sums.mean_y()};
  }
};

using Bins = IntervalBins<CentroidSums, CentroidRows>;

// Below this a budget could not hold even one range's smallest table.
constexpr std::size_t kSmallestBudget = std::size_t{1} << 14;

// Points the plain steps read at a time: each step reads the whole field.
constexpr std::size_t kPlainWindowPoints = 1 << 14;

// What the steps of one run share.
struct Run {
  const FieldView& field;
  const double width;
  const unsigned workers;
  const std::size_t budget;  // for tables and held centroids
  const std::size_t window_records;
  CentroidSink* const sink;
  RunReport* const report;
  FileBounds bounds;
  SteppingPlan plan;
  LocatedSample sample;
};

RunOutcome outcome_of(PassStatus status) {
  switch (status) {
    case PassStatus::kReadFailed:
      return RunOutcome::kReadFailed;
    case PassStatus::kCancelled:
      return RunOutcome::kCancelled;
    case PassStatus::kDone:
      return RunOutcome::kFinished;
    case PassStatus::kNoMemory:
    case PassStatus::kOverBudget:
      break;
  }
  return RunOutcome::kNoMemory;
}

// Ends the run with |status| unless it is kDone; true when it did.
bool ended_by(Run& run, PassStatus status) {
  if (status == PassStatus::kDone)
    return false;
  run.report->outcome = outcome_of(status);
  if (run.report->sink_started && status == PassStatus::kCancelled)
    run.sink->abandon();
  return true;
}

// A pass that must see the points an earlier one saw fails as a read does
// when the field has changed meanwhile.
PassStatus checked(const FieldView& field, PassStatus status) {
  if (status == PassStatus::kDone && !field.unchanged())
    return PassStatus::kReadFailed;
  return status;
}

bool start_sink(Run& run) {
  run.report->sink_started = true;
  if (run.sink->start(*run.report))
    return true;
  run.report->outcome = RunOutcome::kSinkRefused;
  return false;
}

// The centroid of [lower, upper) by its definition: every window of the
// field scanned in order, its points added into *sums.
PassStatus plain_centroid(const FieldView& field, double lower, double upper,
                          CentroidSums* sums) {
  MappingFaultScope faults;
  FieldWindow window;
  const RecordIndex points = field.point_count();
  for (RecordIndex first = 0; first < points; first += kPlainWindowPoints) {
    if (field.cancelled())
      return PassStatus::kCancelled;
    const std::size_t count = records_up_to(first, points, kPlainWindowPoints);
    if (!field.see(first, count, &window) || !window.read([&] {
          for (std::size_t i = 0; i < count; ++i) {
            const double x = window.x(i);
            if (x >= lower && x < upper)
              sums->add(x, window.y(i));
          }
        }))
      return PassStatus::kReadFailed;
  }
  return PassStatus::kDone;
}

// The walks the closed form does not take (a negative width, or a plan
// past its entry guard): take_step from min_x, each interval's centroid
// found over the whole field and handed on as it is stepped.
void step_plainly(Run& run) {
  run.report->read_after_start = true;
  if (!start_sink(run))
    return;
  SteppingOutcome& stepping = run.report->stepping;
  double lower = run.bounds.min_x;
  for (;;) {
    double upper = 0.0;
    if (std::optional<SteppingStop> stop =
            take_step(lower, run.width, run.bounds.max_x, &upper)) {
      stepping.stop = *stop;
      stepping.final_lower = lower;
      return;
    }
    CentroidSums sums;
    if (ended_by(run, plain_centroid(run.field, lower, upper, &sums)))
      return;
    if (!sums.empty()) {
      if (!run.sink->take(sums.mean_x(), sums.mean_y())) {
        stepping.stop = SteppingStop::kWriteFailed;
        stepping.final_lower = lower;
        return;
      }
      ++stepping.written;
    }
    lower = upper;
  }
}

// Hands on |count| centroids in order; false when the sink refused one,
// which ends the stepping.
bool hand_on(Run& run, const Point* centroids, std::size_t count) {
  SteppingOutcome& stepping = run.report->stepping;
  const std::size_t taken = run.sink->take_batch(centroids, count);
  stepping.written += static_cast<long long>(taken);
  if (taken == count)
    return true;
  stepping.stop = SteppingStop::kWriteFailed;
  return false;
}

// Hands on the centroids of the binned range in order, a run of them at a
// time; false when the sink refused one, which ends the stepping.
bool hand_on(Run& run, const Bins& bins) {
  return bins.visit_rows([&](const Point* centroids, std::size_t count) {
    return hand_on(run, centroids, count);
  });
}

// What the binning passes of |run| read and may use.
BinningPasses passes_of(const Run& run) {
  return {run.field,   run.plan,           run.sample,
          run.workers, run.window_records, run.budget};
}

// Bins the intervals range by range, each range's centroids handed on
// before the next range is read.
void thin_in_ranges(Run& run) {
  ended_by(run, bin_in_ranges<CentroidSums, CentroidRows>(
                    passes_of(run), /*keep_y_values=*/false,
                    [&](const Bins& bins) { return hand_on(run, bins); }));
}

// A field whose X never decreases in one sorted pass, its centroids held
// until the sink starts; false when they would take more than their share
// of the budget (or the field cannot be seen whole), which leaves the
// field to the routing pass.  Any other failure ends the run.
bool thin_sorted(Run& run) {
  std::vector<Point> centroids;
  PassStatus status =
      checked(run.field, find_sorted_centroids(run.field, run.plan, run.workers,
                                               run.budget / 4, &centroids));
  if (status == PassStatus::kOverBudget)
    return false;
  if (!ended_by(run, status) && start_sink(run))
    hand_on(run, centroids.data(), centroids.size());
  return true;
}

// Any field in the routing pass: all intervals at once when they fit the
// budget, their centroids held until the sink starts; else range by range
// after it.
void thin_routed(Run& run) {
  run.sample =
      locate_sample(run.plan, run.bounds.sample, run.bounds.sample_stride);
  {
    Bins bins;
    PassStatus status =
        bin_range(passes_of(run), {0, run.plan.interval_count}, &bins);
    if (status != PassStatus::kOverBudget) {
      if (!ended_by(run, status) && start_sink(run))
        hand_on(run, bins);
      return;
    }
  }
  run.report->read_after_start = true;
  if (start_sink(run))
    thin_in_ranges(run);
}

void thin(Run& run) {
  RunReport& report = *run.report;
  report.points_read = run.field.point_count();
  if (report.points_read == 0)
    return;
  if (ended_by(run,
               checked(run.field, find_x_bounds_in_file(run.field, run.workers,
                                                        &run.bounds))))
    return;
  report.min_x = run.bounds.min_x;
  report.max_x = run.bounds.max_x;
  report.bounds_finite = !std::isinf(report.min_x) && !std::isinf(report.max_x);
  report.stepping = {SteppingStop::kPassedMax, report.min_x, 0};
  if (!report.bounds_finite) {
    // From an infinite bound the stepping could never end.
    start_sink(run);
    return;
  }
  if (refuse_every_stepping_plan ||
      build_stepping_plan(report.min_x, report.max_x, run.width, &run.plan) !=
          0) {
    step_plainly(run);
    return;
  }
  report.stepping = {run.plan.stop, run.plan.final_lower, 0};
  if (run.plan.interval_count == 0) {
    start_sink(run);
    return;
  }
  if (run.bounds.ascending && thin_sorted(run))
    return;
  thin_routed(run);
}

}  // namespace

void thin_field(const FieldView& field, double width, const RunOptions& options,
                CentroidSink* sink, RunReport* report) {
  *report = RunReport{};
  FieldView watched = field;
  watched.watch_cancel(options.cancel);
  // Everything the passes hold beside their tables is had from the budget
  // first, before any worker starts.
  const PassFit fit = fit_passes_to_budget(
      std::max(kSmallestBudget, options.memory_budget_bytes),
      std::max(1u, options.workers), field.point_count());
  Run run{watched,
          width,
          fit.workers,
          fit.table_bytes,
          fit.window_records,
          sink,
          report,
          {},
          {},
          {}};
  try {
    thin(run);
  } catch (const std::bad_alloc&) {
    report->outcome = RunOutcome::kNoMemory;
  }
}
