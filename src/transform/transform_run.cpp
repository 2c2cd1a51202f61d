#include "transform/transform_run.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/console_format.h"
#include "platform/file_services.h"
#include "platform/worker_threads.h"
#include "point_field/point_field_loader.h"
#include "transform/closed_form_stepping.h"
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

// The stages in order; a stage that cannot have its memory throws
// std::bad_alloc, which run_transform reports.
void run_stages(const char* input_name, const char* output_name, double width,
                const RunStrategy& strategy) {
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
  SteppingOutcome outcome{SteppingStop::kPassedMax, min_x, 0};
  if (std::isinf(min_x) || std::isinf(max_x)) {
    // From an infinite bound the stepping could never end.
    std::printf("Chyba: X-meze bodoveho pole nejsou konecne\n");
  } else {
    outcome =
        strategy.stepping(SteppingJob{&field, min_x, max_x, width, &writer});
  }
  // Every centroid reaches the file before the next console line, so a
  // failed write is reported where writing record by record would meet it.
  // A delayed write error may first show at the close, so the file is
  // closed before the closing lines too: no count follows a lost record.
  if (outcome.stop == SteppingStop::kWriteFailed || !flush_centroids(&writer) ||
      !output.close()) {
    report_write_failure(output_name);
    return;
  }
  if (outcome.stop == SteppingStop::kStalled) {
    std::printf("Chyba: interval %g nezvetsi dolni mez %s\n", width,
                format_fixed(outcome.final_lower).c_str());
  }
  std::printf("Interval %s,%s nebyl zohlednen\n",
              format_fixed(outcome.final_lower).c_str(),
              format_fixed(max_x).c_str());
  std::printf("Zapsano %li bodu\n", outcome.written);
}

}  // namespace

void run_transform(const char* input_name, const char* output_name,
                   double width, const RunStrategy& strategy) {
  try {
    run_stages(input_name, output_name, width, strategy);
  } catch (const std::bad_alloc&) {
    // As the loader says it: the last text of the run, no line break.
    std::fputs("Chyba: nelze alokovat pamet", stdout);
  }
}

void transform_point_field(const char* input_name, const char* output_name,
                           double width) {
  auto bounds = [](double* min_x, double* max_x, const double* xs, long count) {
    find_x_bounds_in_parallel(min_x, max_x, xs, count, worker_thread_count());
  };
  run_transform(input_name, output_name, width,
                RunStrategy{bounds, step_in_closed_form});
}
