// What the defining stepping over a loaded field is given (SteppingJob) and
// how a stepping ends (SteppingOutcome).  The program's run, which bins the
// file without loading it, ends in the same outcome, so that the closing
// report is one whichever of the two computed the centroids.

#ifndef VELMARIT_TRANSFORM_STEPPING_JOB_H_
#define VELMARIT_TRANSFORM_STEPPING_JOB_H_

#include "point_field/point_field.h"
#include "transform/centroid_writer.h"
#include "transform/interval_step.h"

// The loaded field, its finite X bounds, the width, and the writer for the
// centroids it finds.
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
  long long written;   // centroids handed to the writer
};

#endif  // VELMARIT_TRANSFORM_STEPPING_JOB_H_
