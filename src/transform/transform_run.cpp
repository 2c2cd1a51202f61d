#include "transform/transform_run.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/console_format.h"
#include "platform/file_services.h"
#include "platform/worker_threads.h"
#include "point_field/point_field_loader.h"
#include "transform/closed_form_stepping.h"
#include "transform/field_scans.h"
#include "transform/interval_step.h"
#include "transform/parallel_bounds.h"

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

void report_write_failure(const char* output_name) {
  std::printf("Chyba: nelze zapsat do souboru %s\n", output_name);
}

}  // namespace

SteppingOutcome step_plainly(const SteppingJob& job) {
  const PointField& field = *job.field;
  double lower = job.min_x;
  long written = 0;
  for (;;) {
    double upper = 0.0;
    StepResult step = take_step(lower, job.interval, job.max_x, &upper);
    if (step == StepResult::kPassedMax)
      break;
    if (step == StepResult::kStalled)
      return {SteppingEnd::kStalled, lower, written};
    double mean_x = 0.0;
    double mean_y = 0.0;
    if (interval_centroid(lower, upper, &mean_x, &mean_y, field.xs, field.ys,
                          field.count) == 1) {
      if (!append_centroid(job.writer, mean_x, mean_y))
        return {SteppingEnd::kWriteFailed, lower, written};
      ++written;
    }
    lower = upper;
  }
  return {SteppingEnd::kPassedMax, lower, written};
}

void run_transform(const char* input_name, const char* output_name,
                   double interval, const RunStrategy& strategy) {
  OwnedField owned;
  PointField& field = owned.field;
  if (load_point_field(input_name, &field.xs, &field.ys, &field.count) < 1)
    return;
  std::printf("Data ze souboru %s nactena\n", input_name);

  UniqueDescriptor output(create_output_file(output_name));
  if (!output.valid()) {
    std::printf("Chyba: nelze vytvorit soubor %s\n", output_name);
    return;
  }
  std::printf("Vytvoren soubor %s\n", output_name);

  double min_x = 0.0;
  double max_x = 0.0;
  strategy.bounds(&min_x, &max_x, field.xs, field.count);
  std::printf("X-meze bodoveho pole: %s,%s\n", format_fixed(min_x).c_str(),
              format_fixed(max_x).c_str());

  CentroidWriter writer;
  start_centroid_writer(&writer, output.get());
  SteppingOutcome outcome{SteppingEnd::kPassedMax, min_x, 0};
  if (std::isinf(min_x) || std::isinf(max_x)) {
    // From an infinite bound the stepping could never end.
    std::printf("Chyba: X-meze bodoveho pole nejsou konecne\n");
  } else {
    outcome =
        strategy.stepping(SteppingJob{&field, min_x, max_x, interval, &writer});
  }
  // Every centroid reaches the file before the next console line, so a
  // failed write is reported where writing record by record would meet it.
  if (outcome.end == SteppingEnd::kWriteFailed || !flush_centroids(&writer)) {
    report_write_failure(output_name);
    return;
  }
  if (outcome.end == SteppingEnd::kStalled) {
    std::printf("Chyba: interval %g nezvetsi dolni mez %s\n", interval,
                format_fixed(outcome.final_lower).c_str());
  }
  std::printf("Interval %s,%s nebyl zohlednen\n",
              format_fixed(outcome.final_lower).c_str(),
              format_fixed(max_x).c_str());
  std::printf("Zapsano %li bodu\n", outcome.written);
  if (!output.close())
    report_write_failure(output_name);
}

void transform_point_field(const char* input_name, const char* output_name,
                           double interval) {
  auto bounds = [](double* min_x, double* max_x, const double* xs, long count) {
    find_x_bounds_in_parallel(min_x, max_x, xs, count, worker_thread_count());
  };
  run_transform(input_name, output_name, interval,
                RunStrategy{bounds, step_in_closed_form});
}

void transform_point_field_reference(const char* input_name,
                                     const char* output_name, double interval) {
  run_transform(input_name, output_name, interval,
                RunStrategy{find_x_bounds, step_plainly});
}
