#include "transform/reference_run.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>

#include "platform/file_services.h"
#include "point_field/point_field_loader.h"
#include "transform/field_scans.h"
#include "transform/run_report.h"

namespace {

// The run keeps the field until it ends; releasing it then changes nothing
// the user can see and keeps leak checkers quiet.
struct OwnedField {
  PointField field;

  ~OwnedField() {
    std::free(field.xs);
    std::free(field.ys);
  }
};

}  // namespace

SteppingOutcome step_plainly(const SteppingJob& job) {
  const PointField& field = *job.field;
  double lower = job.min_x;
  long long written = 0;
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

namespace {

// The stages in order; a stage that cannot have its memory throws
// std::bad_alloc, which transform_point_field_reference reports.
void run_stages(const char* input_name, const char* output_name, double width) {
  OwnedField owned;
  PointField& field = owned.field;
  if (load_point_field(input_name, &field.xs, &field.ys, &field.count) < 1)
    return;
  UniqueDescriptor output = create_output_with_report(input_name, output_name);
  if (!output.valid())
    return;

  double min_x = 0.0;
  double max_x = 0.0;
  find_x_bounds(&min_x, &max_x, field.xs, field.count);
  report_x_bounds(min_x, max_x);

  CentroidWriter writer;
  start_centroid_writer(&writer, output.get());
  SteppingOutcome outcome{SteppingStop::kPassedMax, min_x, 0};
  if (std::isinf(min_x) || std::isinf(max_x)) {
    // From an infinite bound the stepping could never end.
    report_infinite_bounds();
  } else {
    outcome = step_plainly(SteppingJob{&field, min_x, max_x, width, &writer});
  }
  report_stepping_end(output_name, width, max_x, outcome, &writer, &output);
}

}  // namespace

void transform_point_field_reference(const char* input_name,
                                     const char* output_name, double width) {
  try {
    run_stages(input_name, output_name, width);
  } catch (const std::bad_alloc&) {
    report_memory_shortage();
  }
}
