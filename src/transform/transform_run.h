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
// caller.  |interval| is not negative (the driver refuses that).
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

// The run with the stepping done by |pass|.  Every pass must give the same
// outcome and centroids; the console output around it is the run's own.
void run_transform(const char* input_name, const char* output_name,
                   double interval, const SteppingPass& pass);

// The defining stepping: the lower bound advances by repeated extended
// addition, and every stepped interval scans the whole field.
SteppingOutcome step_plainly(const SteppingJob& job);

#endif  // VELMARIT_TRANSFORM_TRANSFORM_RUN_H_
