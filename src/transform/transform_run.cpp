#include "transform/transform_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>

#include "platform/console_format.h"
#include "platform/file_services.h"
#include "platform/memory_budget.h"
#include "platform/worker_threads.h"
#include "point_field/point_field.h"
#include "point_field/record_reader.h"
#include "transform/bounds_pass.h"
#include "transform/centroid_sums.h"
#include "transform/interval_bins.h"
#include "transform/pass_fitting.h"
#include "transform/reference_run.h"
#include "transform/run_report.h"
#include "transform/sorted_pass.h"
#include "transform/stepping_plan.h"

namespace {

using Bins = IntervalBins<CentroidSums>;

// Below this a budget could not hold even one range's smallest table.
constexpr std::size_t kSmallestBudget = std::size_t{1} << 14;

void report_pass_failure(PassStatus status) {
  if (status == PassStatus::kNoMemory)
    std::fputs("Chyba: nelze alokovat pamet", stdout);
  else
    std::puts("Chyba: nelze nacist data");
}

// One pass over |range| into |bins|; a file changed since it was opened
// fails the pass as a read does.
PassStatus bin_range(const RecordReader& reader, const SteppingPlan& plan,
                     const LocatedSample& sample, IntervalRange range,
                     const PassFit& fit, Bins* bins) {
  PassStatus status =
      bins->prepare(range, sample, fit.table_bytes, fit.workers);
  if (status == PassStatus::kDone)
    status = bins->bin(reader, plan, fit.workers, fit.window_records);
  if (status == PassStatus::kDone && !reader.unchanged())
    status = PassStatus::kReadFailed;
  return status;
}

// Hands the centroids of the binned range to the writer, in order.
bool write_centroids(const Bins& bins, CentroidWriter* writer, long* written) {
  return bins.visit([&](std::uint64_t, const CentroidSums& sums) {
    if (!append_centroid(writer, sums.mean_x(), sums.mean_y()))
      return false;
    ++*written;
    return true;
  });
}

// The end of a range that should hold about |points| points by the
// sample, at least one interval past |first|.
std::uint64_t range_end(const LocatedSample& sample, std::uint64_t first,
                        std::uint64_t intervals, std::size_t points) {
  const auto& located = sample.intervals;
  auto from = std::upper_bound(located.begin(), located.end(), first);
  std::size_t step = std::max<std::size_t>(1, points / sample.stride);
  if (static_cast<std::size_t>(located.end() - from) < step)
    return intervals;
  return std::min(intervals,
                  std::max(first + 1, from[static_cast<long>(step) - 1]));
}

// Bins the intervals range by range, each range's centroids written before
// the next range is read.  Ranges are sized by the sample to fit the
// budget; one that does not is halved and binned again.  On a failure the
// message is printed and nothing is returned.
std::optional<SteppingOutcome> step_in_ranges(const RecordReader& reader,
                                              const SteppingPlan& plan,
                                              const LocatedSample& sample,
                                              const PassFit& fit,
                                              CentroidWriter* writer) {
  const std::uint64_t intervals = plan.interval_count;
  const std::size_t budget = fit.table_bytes;
  std::size_t points =
      std::max<std::size_t>(1, budget / Bins::kSparseBytes / 2);
  long written = 0;
  for (std::uint64_t first = 0; first < intervals;) {
    std::uint64_t end = range_end(sample, first, intervals, points);
    Bins bins;
    PassStatus status;
    for (;;) {
      status = bin_range(reader, plan, sample, {first, end}, fit, &bins);
      if (status != PassStatus::kOverBudget || end - first == 1)
        break;
      end = first + (end - first) / 2;
      points = std::max<std::size_t>(1, points / 2);
    }
    if (status == PassStatus::kOverBudget)
      status = PassStatus::kNoMemory;
    if (status != PassStatus::kDone) {
      report_pass_failure(status);
      return std::nullopt;
    }
    if (!write_centroids(bins, writer, &written))
      return SteppingOutcome{SteppingStop::kWriteFailed, plan.final_lower,
                             written};
    if (bins.used_bytes() < budget / 4)
      points *= 2;
    first = end;
  }
  return SteppingOutcome{plan.stop, plan.final_lower, written};
}

void run(const char* input_name, const char* output_name, double width) {
  RecordReader reader;
  if (!reader.open(input_name)) {
    std::puts("Chyba: soubor nelze otevrit");
    return;
  }
  std::printf("Velikost souboru: %li bytu\n", static_cast<long>(reader.size()));
  std::printf("Pocet bodu: %li\n\n", static_cast<long>(reader.record_count()));
  if (reader.record_count() == 0)
    return;

  // Everything the passes hold beside their tables is had from the budget
  // first, before any worker starts.
  const PassFit fit =
      fit_passes_to_budget(std::max(kSmallestBudget, memory_budget_bytes()),
                           worker_thread_count(), reader.record_count());
  const unsigned workers = fit.workers;
  FileBounds bounds;
  PassStatus status = find_x_bounds_in_file(reader, workers, &bounds);
  if (status == PassStatus::kDone && !reader.unchanged())
    status = PassStatus::kReadFailed;
  if (status != PassStatus::kDone) {
    report_pass_failure(status);
    return;
  }
  const double min_x = bounds.min_x;
  const double max_x = bounds.max_x;
  const bool finite = !std::isinf(min_x) && !std::isinf(max_x);

  SteppingPlan plan;
  if (finite && build_stepping_plan(min_x, max_x, width, &plan) != 0) {
    // A walk no real bounds can make; the plain steps still give the
    // run's result, reported from the start.
    reader.close();
    transform_point_field_reference(input_name, output_name, width);
    return;
  }
  const std::size_t budget = fit.table_bytes;
  LocatedSample sample;
  Bins bins;
  bool ranged = false;
  bool sorted = false;
  std::vector<Point> sorted_centroids;
  if (finite && plan.interval_count > 0 && bounds.ascending) {
    // Centroids that would take more than their share of the budget are
    // left to the ranges of the general pass.
    status = find_sorted_centroids(reader, plan, workers, budget / 4,
                                   &sorted_centroids);
    if (status == PassStatus::kDone && !reader.unchanged())
      status = PassStatus::kReadFailed;
    if (status != PassStatus::kDone && status != PassStatus::kOverBudget) {
      report_pass_failure(status);
      return;
    }
    sorted = status == PassStatus::kDone;
    if (!sorted)
      std::vector<Point>().swap(sorted_centroids);
  }
  if (finite && plan.interval_count > 0 && !sorted) {
    sample = locate_sample(plan, bounds.sample, bounds.sample_stride);
    status =
        bin_range(reader, plan, sample, {0, plan.interval_count}, fit, &bins);
    ranged = status == PassStatus::kOverBudget;
    if (status != PassStatus::kDone && !ranged) {
      report_pass_failure(status);
      return;
    }
  }
  // The input is done with unless ranges are still to be read.
  if (!ranged)
    reader.close();
  UniqueDescriptor output = create_output_with_report(input_name, output_name);
  if (!output.valid())
    return;
  std::printf("X-meze bodoveho pole: %s,%s\n", format_fixed(min_x).c_str(),
              format_fixed(max_x).c_str());

  CentroidWriter writer;
  start_centroid_writer(&writer, output.get());
  SteppingOutcome outcome{SteppingStop::kPassedMax, min_x, 0};
  if (!finite) {
    // From an infinite bound the stepping could never end.
    std::printf("Chyba: X-meze bodoveho pole nejsou konecne\n");
  } else if (ranged) {
    bins.release();
    std::optional<SteppingOutcome> stepped =
        step_in_ranges(reader, plan, sample, fit, &writer);
    if (!stepped) {
      // The centroids of the ranges done stay in the file; nothing
      // follows the message.
      flush_centroids(&writer);
      return;
    }
    outcome = *stepped;
  } else if (sorted) {
    outcome = {plan.stop, plan.final_lower, 0};
    for (const Point& centroid : sorted_centroids) {
      if (!append_centroid(&writer, centroid.x, centroid.y)) {
        outcome.stop = SteppingStop::kWriteFailed;
        break;
      }
      ++outcome.written;
    }
  } else {
    outcome = {plan.stop, plan.final_lower, 0};
    if (!write_centroids(bins, &writer, &outcome.written))
      outcome.stop = SteppingStop::kWriteFailed;
  }
  report_stepping_end(output_name, width, max_x, outcome, &writer, &output);
}

}  // namespace

void transform_point_field(const char* input_name, const char* output_name,
                           double width) {
  // Negative widths, which the driver refuses, walk down to -infinity; the
  // plain steps say what that gives.
  if (width < 0) {
    transform_point_field_reference(input_name, output_name, width);
    return;
  }
  try {
    run(input_name, output_name, width);
  } catch (const std::bad_alloc&) {
    // As the loader says it: the last text of the run, no line break.
    // The passes report their own shortages; this is for the small
    // allocations around them.
    std::fputs("Chyba: nelze alokovat pamet", stdout);
  }
}
