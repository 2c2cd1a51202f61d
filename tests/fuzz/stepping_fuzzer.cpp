// libFuzzer target: the bytes become a width and a field file; the two
// passes over the file (the bounds, then the binning into the stepped
// intervals) must give the bounds of find_x_bounds and the outcome and
// centroid bytes of the defining stepping over the loaded field.  The
// first 8 bytes are the width (its sign dropped), the rest are 16-byte
// point records.

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "point_field/point_field.h"
#include "point_field/record_reader.h"
#include "transform/bounds_pass.h"
#include "transform/centroid_sums.h"
#include "transform/field_scans.h"
#include "transform/interval_bins.h"
#include "transform/reference_run.h"
#include "transform/stepping_plan.h"

namespace {

// Intervals times points the defining stepping may cost per input.
constexpr double kReferenceBudget = 4e6;

int memory_file(const char* name) {
  int file = ::memfd_create(name, 0);
  if (file < 0)
    std::abort();
  return file;
}

std::vector<unsigned char> contents(int file) {
  auto size = static_cast<std::size_t>(::lseek(file, 0, SEEK_END));
  std::vector<unsigned char> bytes(size);
  if (size > 0 && !read_fully_at(file, bytes.data(), size, 0))
    std::abort();
  return bytes;
}

struct Stepped {
  SteppingOutcome outcome;
  std::vector<unsigned char> bytes;
};

Stepped step_plainly_into_memory(const SteppingJob& base) {
  UniqueDescriptor file(memory_file("reference"));
  CentroidWriter writer;
  start_centroid_writer(&writer, file.get());
  SteppingJob job = base;
  job.writer = &writer;
  Stepped stepped{step_plainly(job), {}};
  if (!flush_centroids(&writer))
    std::abort();
  stepped.bytes = contents(file.get());
  return stepped;
}

Stepped bin_into_memory(const RecordReader& reader, const SteppingPlan& plan,
                        const LocatedSample& sample, unsigned workers) {
  UniqueDescriptor file(memory_file("binned"));
  CentroidWriter writer;
  start_centroid_writer(&writer, file.get());
  IntervalBins<CentroidSums> bins;
  if (bins.prepare({0, plan.interval_count}, sample, std::size_t{1} << 30,
                   workers) != PassStatus::kDone ||
      bins.bin(reader, plan, workers) != PassStatus::kDone)
    std::abort();
  long written = 0;
  bins.visit([&](std::uint64_t, const CentroidSums& sums) {
    ++written;
    return append_centroid(&writer, sums.mean_x(), sums.mean_y());
  });
  if (!flush_centroids(&writer))
    std::abort();
  return {{plan.stop, plan.final_lower, written}, contents(file.get())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < kCoordinateBytes + kRecordBytes)
    return 0;
  double width = std::fabs(decode_double(data));
  const std::size_t count = (size - kCoordinateBytes) / kRecordBytes;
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

  UniqueDescriptor file(memory_file("field"));
  if (!write_fully(file.get(), data + kCoordinateBytes,
                   size - kCoordinateBytes))
    std::abort();
  RecordReader reader;
  if (!reader.open(("/proc/self/fd/" + std::to_string(file.get())).c_str()))
    std::abort();
  for (unsigned workers : {1u, 3u}) {
    FileBounds bounds;
    if (find_x_bounds_in_file(reader, workers, &bounds) != PassStatus::kDone ||
        std::bit_cast<std::uint64_t>(bounds.min_x) !=
            std::bit_cast<std::uint64_t>(min_x) ||
        std::bit_cast<std::uint64_t>(bounds.max_x) !=
            std::bit_cast<std::uint64_t>(max_x))
      std::abort();
  }
  if (std::isinf(min_x) || std::isinf(max_x))
    return 0;
  SteppingPlan plan;
  if (build_stepping_plan(min_x, max_x, width, &plan) != 0)
    std::abort();
  if (static_cast<double>(plan.interval_count) * static_cast<double>(count) >
      kReferenceBudget)
    return 0;
  Stepped reference = step_plainly_into_memory(
      SteppingJob{&field, min_x, max_x, width, nullptr});
  const LocatedSample sample = locate_sample(plan, xs, 1);
  for (unsigned workers : {1u, 3u}) {
    Stepped fast = bin_into_memory(reader, plan, sample, workers);
    if (fast.outcome.stop != reference.outcome.stop ||
        fast.outcome.written != reference.outcome.written ||
        std::bit_cast<std::uint64_t>(fast.outcome.final_lower) !=
            std::bit_cast<std::uint64_t>(reference.outcome.final_lower) ||
        fast.bytes != reference.bytes)
      std::abort();
  }
  return 0;
}
