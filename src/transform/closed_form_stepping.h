// The run's fast stepping: the stepped bounds in closed form, one parallel
// pass that sums every point into its interval, and the centroids written
// in interval order.  Its outcome and its centroids are those of the
// defining stepping (reference_run.h), bit for bit.

#ifndef VELMARIT_TRANSFORM_CLOSED_FORM_STEPPING_H_
#define VELMARIT_TRANSFORM_CLOSED_FORM_STEPPING_H_

#include "transform/stepping_job.h"

// Steps |job| with up to worker_thread_count() workers, one per 2^15
// points at least.  Negative widths, which the driver never lets through,
// are stepped plainly.
SteppingOutcome step_in_closed_form(const SteppingJob& job);

#endif  // VELMARIT_TRANSFORM_CLOSED_FORM_STEPPING_H_
