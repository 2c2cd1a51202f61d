// The whole run for one set of settings: load the input field, create the
// output file, find the X bounds, step along X in intervals of one width
// from the smallest X, write the centroid of every occupied interval, and
// report each stage on standard output.

#ifndef VELMARIT_TRANSFORM_TRANSFORM_RUN_H_
#define VELMARIT_TRANSFORM_TRANSFORM_RUN_H_

#include <functional>

#include "point_field/point_field.h"
#include "transform/centroid_writer.h"

// Performs the run and prints its reports and errors; nothing reaches the
// caller.  |interval| is not negative (the driver refuses that).  Uses all
// workers and the closed-form stepping; the result is that of the
// definition, bit for bit.
void transform_point_field(const char* input_name, const char* output_name,
                           double interval);

// What a stepping pass is given: the loaded field, its finite X bounds, the
// width, and the writer for the centroids it finds.
struct SteppingJob {
  const PointField* field;
  double min_x;
  double max_x;
  double interval;
  CentroidWriter* writer;
};

enum class SteppingEnd {
  kPassedMax,    // the next step sum lay above max_x (or was NaN)
  kStalled,      // a passing step left the lower bound where it was
  kWriteFailed,  // the writer met a failed write
};

struct SteppingOutcome {
  SteppingEnd end;
  double final_lower;  // the lower bound where the stepping stopped
  long written;        // centroids handed to the writer
};

using SteppingPass = std::function<SteppingOutcome(const SteppingJob&)>;
using BoundsScan = std::function<void(double* min_x, double* max_x,
                                      const double* xs, long count)>;

// How a run computes: every strategy gives the same bounds, outcome and
// centroids; the console output around them is the run's own.
struct RunStrategy {
  BoundsScan bounds;
  SteppingPass stepping;
};

void run_transform(const char* input_name, const char* output_name,
                   double interval, const RunStrategy& strategy);

// The run by its definition: find_x_bounds, then step_plainly.  Every
// stepped interval scans the whole field; tests and benchmarks compare the
// program's run against it.
void transform_point_field_reference(const char* input_name,
                                     const char* output_name, double interval);

// The defining stepping: the lower bound advances by repeated extended
// addition, and every stepped interval scans the whole field.
SteppingOutcome step_plainly(const SteppingJob& job);

#endif  // VELMARIT_TRANSFORM_TRANSFORM_RUN_H_
