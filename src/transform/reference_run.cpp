#include "transform/reference_run.h"

#include <optional>

#include "transform/field_scans.h"
#include "transform/transform_run.h"

SteppingOutcome step_plainly(const SteppingJob& job) {
  const PointField& field = *job.field;
  double lower = job.min_x;
  long written = 0;
  for (;;) {
    double upper = 0.0;
    if (std::optional<SteppingStop> stop =
            take_step(lower, job.width, job.max_x, &upper))
      return {*stop, lower, written};
    double mean_x = 0.0;
    double mean_y = 0.0;
    if (interval_centroid(lower, upper, &mean_x, &mean_y, field.xs, field.ys,
                          field.count) == 1) {
      if (!append_centroid(job.writer, mean_x, mean_y))
        return {SteppingStop::kWriteFailed, lower, written};
      ++written;
    }
    lower = upper;
  }
}

void transform_point_field_reference(const char* input_name,
                                     const char* output_name, double width) {
  run_transform(input_name, output_name, width,
                RunStrategy{find_x_bounds, step_plainly});
}
