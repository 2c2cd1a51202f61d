// libFuzzer target: the bytes become a width and a field; the program's
// stepping and the defining stepping must give the same outcome and the
// same centroid bytes.  The first 8 bytes are the width (its sign dropped),
// the rest are 16-byte point records.

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/file_services.h"
#include "platform/worker_threads.h"
#include "point_field/point_field.h"
#include "transform/closed_form_stepping.h"
#include "transform/field_scans.h"
#include "transform/reference_run.h"
#include "transform/stepping_plan.h"

namespace {

// Intervals times points the defining stepping may cost per input.
constexpr double kReferenceBudget = 4e6;

struct Captured {
  SteppingOutcome outcome;
  std::vector<unsigned char> bytes;
};

Captured step_into_memory(const SteppingPass& pass, const SteppingJob& base) {
  UniqueDescriptor file(::memfd_create("centroids", 0));
  if (!file.valid())
    std::abort();
  CentroidWriter writer;
  start_centroid_writer(&writer, file.get());
  SteppingJob job = base;
  job.writer = &writer;
  Captured captured{pass(job), {}};
  if (!flush_centroids(&writer))
    std::abort();
  auto size = static_cast<std::size_t>(::lseek(file.get(), 0, SEEK_END));
  captured.bytes.resize(size);
  if (size > 0 && !read_fully_at(file.get(), captured.bytes.data(), size, 0))
    std::abort();
  return captured;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < kCoordinateBytes + kRecordBytes)
    return 0;
  double width = std::fabs(decode_double(data));
  std::size_t count = (size - kCoordinateBytes) / kRecordBytes;
  std::vector<double> xs(count);
  std::vector<double> ys(count);
  for (std::size_t i = 0; i < count; ++i) {
    Point point = decode_record(data + kCoordinateBytes + i * kRecordBytes);
    xs[i] = point.x;
    ys[i] = point.y;
  }
  PointField field{xs.data(), ys.data(), static_cast<long>(count)};
  double min_x = 0;
  double max_x = 0;
  find_x_bounds(&min_x, &max_x, field.xs, field.count);
  if (std::isinf(min_x) || std::isinf(max_x))
    return 0;
  SteppingPlan plan;
  if (build_stepping_plan(min_x, max_x, width, &plan) != 0)
    std::abort();
  if (static_cast<double>(plan.interval_count) * static_cast<double>(count) >
      kReferenceBudget)
    return 0;
  SteppingJob job{&field, min_x, max_x, width, nullptr};
  Captured reference = step_into_memory(step_plainly, job);
  for (unsigned workers : {1u, 3u}) {
    set_worker_thread_count(workers);
    Captured fast = step_into_memory(step_in_closed_form, job);
    if (fast.outcome.stop != reference.outcome.stop ||
        fast.outcome.written != reference.outcome.written ||
        std::bit_cast<std::uint64_t>(fast.outcome.final_lower) !=
            std::bit_cast<std::uint64_t>(reference.outcome.final_lower) ||
        fast.bytes != reference.bytes)
      std::abort();
  }
  return 0;
}
