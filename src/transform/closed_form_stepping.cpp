/*
 * Plans the bounds, sums the points on several workers, then appends centroids from the calling
 * thread alone, so records follow the order of the parts.
 */
#include "transform/closed_form_stepping.h"

#include <vector>

#include "platform/worker_threads.h"
#include "transform/interval_sums.h"
#include "transform/reference_run.h"
#include "transform/stepping_plan.h"

namespace {

// Fewer points than this per worker are not worth a thread.
constexpr std::size_t kPointsPerWorker = 1 << 15;

}  // namespace

SteppingOutcome step_in_closed_form(const SteppingJob& job) {
  SteppingPlan plan;
  // Nothing has been appended yet, so the plain stepping can start from the untouched job.
  if (build_stepping_plan(job.min_x, job.max_x, job.width, &plan) != 0)
    return step_plainly(job);
  OccupiedIntervals occupied;
  sum_points_by_interval(
      *job.field, plan,
      workers_for(static_cast<std::size_t>(job.field->count), kPointsPerWorker),
      &occupied);
  long written = 0;
  for (const OccupiedPart& part : occupied) {
    for (const OccupiedInterval& interval : part) {
      if (!append_centroid(job.writer,
                           mean_of(interval.sum_x, interval.members),
                           mean_of(interval.sum_y, interval.members)))
        return {SteppingStop::kWriteFailed, plan.final_lower, written};
      // Counts appended records, not written ones: a failed flush drops buffered records already
      // counted.
      ++written;
    }
  }
  // The last records may still be pending, as nothing here flushes them.
  return {plan.stop, plan.final_lower, written};
}
