#include "transform/transform_run.h"

#include <cstdio>
#include <new>
#include <optional>

#include "platform/console_format.h"
#include "platform/file_services.h"
#include "platform/freed_memory.h"
#include "platform/memory_budget.h"
#include "platform/worker_threads.h"
#include "point_field/record_reader.h"
#include "transform/centroid_writer.h"
#include "transform/field_thinning.h"
#include "transform/run_report.h"

namespace {

// The centroids go to the output file, which is created, with its report,
// only once the passes that come before it have read the input.
class OutputFileSink final : public CentroidSink {
 public:
  OutputFileSink(const char* input_name, const char* output_name,
                 RecordReader* input)
      : input_name_(input_name), output_name_(output_name), input_(input) {}

  bool start(const RunReport& report) override {
    // The input is done with unless it is still to be read.  So, then, are
    // the passes' allocations: the tables are only let go of from here on,
    // and the process ends soon after, which gives their pages back at
    // less cost than handing them back heap by heap.  No worker runs now.
    if (!report.read_after_start) {
      input_->close();
      keep_freed_memory_until_exit();
    }
    UniqueDescriptor created =
        create_output_with_report(input_name_, output_name_);
    if (!created.valid())
      return false;
    output_.emplace(created.release());
    report_x_bounds(report.min_x, report.max_x);
    start_centroid_writer(&writer_, output_->get());
    return true;
  }

  bool take(double mean_x, double mean_y) override {
    return append_centroid(&writer_, mean_x, mean_y);
  }

  std::size_t take_batch(const Point* centroids, std::size_t count) override {
    return append_centroids(&writer_, centroids, count);
  }

  // velmarit runs are never cancelled.
  void abandon() override {}

  // The closing lines of a run that has started the sink.
  void report_end(const RunReport& report, double width) {
    if (!report.bounds_finite)
      report_infinite_bounds();
    report_stepping_end(output_name_, width, report.max_x, report.stepping,
                        &writer_, &*output_);
  }

  // After a failure, the centroids already taken stay in the file.
  void keep_what_was_taken() { flush_centroids(&writer_); }

 private:
  const char* const input_name_;
  const char* const output_name_;
  RecordReader* const input_;
  std::optional<UniqueDescriptor> output_;  // once created
  CentroidWriter writer_;
};

void report_run_failure(RunOutcome outcome) {
  if (outcome == RunOutcome::kNoMemory)
    report_memory_shortage();
  else if (outcome == RunOutcome::kReadFailed)
    std::puts("Chyba: nelze nacist data");
}

void run(const char* input_name, const char* output_name, double width) {
  RecordReader input;
  if (!open_input_with_report(input_name, &input))
    return;
  OutputFileSink sink(input_name, output_name, &input);
  RunReport report;
  const RunOptions options{worker_thread_count(), memory_budget_bytes(),
                           nullptr};
  thin_field(input, width, options, &sink, &report);
  if (report.outcome == RunOutcome::kFinished) {
    if (report.sink_started)
      sink.report_end(report, width);
    return;
  }
  report_run_failure(report.outcome);
  if (report.sink_started)
    sink.keep_what_was_taken();
}

}  // namespace

void transform_point_field(const char* input_name, const char* output_name,
                           double width) {
  try {
    run(input_name, output_name, width);
  } catch (const std::bad_alloc&) {
    // The engine reports its own shortages; this is for the small
    // allocations around it.
    report_memory_shortage();
  }
}
