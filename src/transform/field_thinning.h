// The engine's entry: one thinning run over any field view (a file, X and
// Y in memory), its centroids handed to a sink the caller gives, and what
// happened told back as a structured report from which each caller words
// its own messages.  Nothing here prints.
//
// The run reads the field's X bounds, then bins its points into their
// stepped intervals: a field whose X never decreases in one sorted pass,
// any other in the routing pass, range by range when the occupied
// intervals would not fit the memory budget.  The centroids are those of
// the run by definition (reference_run.h), bit for bit, for any view of
// the same points, any number of workers and any budget.

#ifndef VELMARIT_TRANSFORM_FIELD_THINNING_H_
#define VELMARIT_TRANSFORM_FIELD_THINNING_H_

#include <atomic>
#include <cstddef>

#include "point_field/field_view.h"
#include "point_field/record_index.h"
#include "transform/stepping_job.h"

// How a run ended.  A stall and a failed write are the stepping's own
// ends, told by RunReport::stepping of a finished run.
enum class RunOutcome {
  kFinished,
  kReadFailed,   // a read failed, or the field changed between the passes
  kNoMemory,     // memory the run needed could not be had
  kSinkRefused,  // the sink's start() said no
  kCancelled,    // the cancel flag was seen set between windows
};

struct RunOptions {
  unsigned workers = 1;
  // Bytes the run may hold: the workers' stacks and buffers are fitted to
  // it first (fewer workers, smaller windows), the tables get the rest; a
  // budget below the smallest one the passes work with is raised to it.
  std::size_t memory_budget_bytes = 0;
  // Looked at before every window read; set, it ends the run as
  // kCancelled.  Null: the run is never cancelled.
  const std::atomic<bool>* cancel = nullptr;
};

struct RunReport {
  RecordIndex points_read = 0;
  double min_x = 0.0;  // the X bounds, as find_x_bounds gives them
  double max_x = 0.0;
  bool bounds_finite = false;  // neither bound infinite; else nothing stepped
  bool sink_started = false;
  // The field is read again after the sink has started (range by range,
  // or the plain steps); otherwise it is done with by then.
  bool read_after_start = false;
  // A finished run's stepping: how it stopped (kStalled: at final_lower),
  // the lower bound it stopped at, from which [final_lower, max_x] was
  // left out, and the centroids the sink took.
  SteppingOutcome stepping{SteppingStop::kPassedMax, 0.0, 0};
  RunOutcome outcome = RunOutcome::kFinished;
};

// Takes a run's centroids in the order of their intervals.  Its calls come
// from the thread that called thin_field, one at a time, and must not
// throw; a std::bad_alloc that escapes one ends the run as kNoMemory.
class CentroidSink {
 public:
  virtual ~CentroidSink() = default;

  // Called once, when the bounds are known and, unless the report says
  // the field is read after it, every pass has read the field, before the
  // first centroid.  A field without points never starts it.  False ends
  // the run as kSinkRefused.
  virtual bool start(const RunReport& report) = 0;

  // One more centroid; false (a failed write) ends the stepping there as
  // kWriteFailed, the centroid not counted.
  virtual bool take(double mean_x, double mean_y) = 0;

  // The next |count| centroids in order, as |count| calls of take() would
  // give them: returns how many were taken before the first one refused,
  // |count| when none was.  A sink that can take many at once for less
  // than one at a time overrides it.
  virtual std::size_t take_batch(const Point* centroids, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      if (!take(centroids[i].x, centroids[i].y))
        return i;
    return count;
  }

  // Called when a run that had started the sink is cancelled: what it
  // took is no result.
  virtual void abandon() = 0;
};

// Runs the thinning of |field| with |width| (any double: the plain steps
// take the walks the closed form does not).  Fills *report, and hands the
// centroids to |sink|.  A run that fails or is cancelled before it starts
// the sink has handed it nothing; after (range by range), the sink keeps
// the centroids of the ranges done unless the run was cancelled.
void thin_field(const FieldView& field, double width, const RunOptions& options,
                CentroidSink* sink, RunReport* report);

// Set by tests only, while no run is going: every stepping plan is taken
// as one that needed more entries than any real walk can, so that the
// plain steps the run then falls back on can be checked.
inline bool refuse_every_stepping_plan = false;

#endif  // VELMARIT_TRANSFORM_FIELD_THINNING_H_
