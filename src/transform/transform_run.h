// The whole run for one set of settings: load the input field, create the
// output file, find the X bounds, step along X in intervals of one width
// from the smallest X, write the centroid of every occupied interval, and
// report each stage on standard output.

#ifndef VELMARIT_TRANSFORM_TRANSFORM_RUN_H_
#define VELMARIT_TRANSFORM_TRANSFORM_RUN_H_

#include <functional>

#include "transform/stepping_job.h"

// Performs the run and prints its reports and errors; nothing reaches the
// caller.  |width| is not negative (the driver refuses that).  Uses all
// workers and the closed-form stepping; the result is that of the
// definition (reference_run.h), bit for bit.
void transform_point_field(const char* input_name, const char* output_name,
                           double width);

using BoundsScan = std::function<void(double* min_x, double* max_x,
                                      const double* xs, long count)>;

// How a run computes: every strategy gives the same bounds, outcome and
// centroids; the console output around them is the run's own.
struct RunStrategy {
  BoundsScan bounds;
  SteppingPass stepping;
};

void run_transform(const char* input_name, const char* output_name,
                   double width, const RunStrategy& strategy);

#endif  // VELMARIT_TRANSFORM_TRANSFORM_RUN_H_
