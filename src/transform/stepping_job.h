// What a stepping pass is given and what it gives back.  Every pass, the
// defining one and the program's, steps the same job to the same outcome
// and hands the writer the same centroids.

#ifndef VELMARIT_TRANSFORM_STEPPING_JOB_H_
#define VELMARIT_TRANSFORM_STEPPING_JOB_H_

#include <functional>

#include "point_field/point_field.h"
#include "transform/centroid_writer.h"
#include "transform/interval_step.h"

// The loaded field, its finite X bounds, the width, and the writer for the
// centroids the pass finds.
struct SteppingJob {
  const PointField* field;
  double min_x;
  double max_x;
  double width;
  CentroidWriter* writer;
};

struct SteppingOutcome {
  SteppingStop stop;
  double final_lower;  // the lower bound where the stepping stopped
  long written;        // centroids handed to the writer
};

using SteppingPass = std::function<SteppingOutcome(const SteppingJob&)>;

#endif  // VELMARIT_TRANSFORM_STEPPING_JOB_H_
