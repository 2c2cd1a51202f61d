// libFuzzer target: the bytes become a width and a field file; the two
// passes over the file (the bounds, then the binning into the stepped
// intervals) must give the bounds of find_x_bounds and the outcome and
// centroid bytes of the defining stepping over the loaded field.  The
// first 8 bytes are the width, the rest are 16-byte point records.  The
// width's sign is dropped; when it is set, the binning gets a memory
// budget just too small for the dense table, so that the sparse tables
// are reached with few intervals, where the definition costs little.
//
// The files live in memory and are emptied for each input rather than
// made anew: making them costs more than most inputs' passes.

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

using Bins = IntervalBins<CentroidSums>;

// Intervals times points the defining stepping may cost per input: up to
// about a millisecond, which still takes a sparse range (more than 2^16
// intervals) of two points.
constexpr double kReferenceBudget = 1.5e5;

constexpr std::size_t kAmpleBudget = std::size_t{1} << 30;

// An in-memory file for the whole process, emptied before each use.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : file_(::memfd_create(name, 0)) {
    if (file_ < 0)
      std::abort();
  }

  int empty() const {
    if (::ftruncate(file_, 0) != 0 || ::lseek(file_, 0, SEEK_SET) != 0)
      std::abort();
    return file_;
  }

  std::vector<unsigned char> contents() const {
    auto size = static_cast<std::size_t>(::lseek(file_, 0, SEEK_END));
    std::vector<unsigned char> bytes(size);
    if (size > 0 && !read_fully_at(file_, bytes.data(), size, 0))
      std::abort();
    return bytes;
  }

  std::string name() const { return "/proc/self/fd/" + std::to_string(file_); }

 private:
  const int file_;
};

const MemoryFile& field_file() {
  static const MemoryFile file("field");
  return file;
}

const MemoryFile& output_file() {
  static const MemoryFile file("output");
  return file;
}

struct Stepped {
  SteppingOutcome outcome;
  std::vector<unsigned char> bytes;
};

Stepped step_plainly_into_memory(const SteppingJob& base) {
  CentroidWriter writer;
  start_centroid_writer(&writer, output_file().empty());
  SteppingJob job = base;
  job.writer = &writer;
  Stepped stepped{step_plainly(job), {}};
  if (!flush_centroids(&writer))
    std::abort();
  stepped.bytes = output_file().contents();
  return stepped;
}

PassStatus bin_once(const RecordReader& reader, const SteppingPlan& plan,
                    const LocatedSample& sample, std::size_t budget,
                    unsigned workers, Bins* bins) {
  PassStatus status =
      bins->prepare({0, plan.interval_count}, sample, budget, workers);
  return status == PassStatus::kDone ? bins->bin(reader, plan, workers)
                                     : status;
}

// The pass under |budget|; one the budget cannot hold is run again with an
// ample one, as the run would bin it range by range.
void bin_within(const RecordReader& reader, const SteppingPlan& plan,
                const LocatedSample& sample, std::size_t budget,
                unsigned workers, Bins* bins) {
  PassStatus status = bin_once(reader, plan, sample, budget, workers, bins);
  if (status == PassStatus::kOverBudget)
    status = bin_once(reader, plan, sample, kAmpleBudget, workers, bins);
  if (status != PassStatus::kDone)
    std::abort();
}

Stepped bin_into_memory(const RecordReader& reader, const SteppingPlan& plan,
                        const LocatedSample& sample, std::size_t budget,
                        unsigned workers) {
  Bins bins;
  bin_within(reader, plan, sample, budget, workers, &bins);
  CentroidWriter writer;
  start_centroid_writer(&writer, output_file().empty());
  long written = 0;
  bins.visit([&](std::uint64_t, const CentroidSums& sums) {
    ++written;
    return append_centroid(&writer, sums.mean_x(), sums.mean_y());
  });
  if (!flush_centroids(&writer))
    std::abort();
  return {{plan.stop, plan.final_lower, written}, output_file().contents()};
}

}  // namespace

// Freed blocks are reused sooner: fresh pages are what a run costs most.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < kCoordinateBytes + kRecordBytes)
    return 0;
  const double signed_width = decode_double(data);
  const double width = std::fabs(signed_width);
  const bool dense_refused = std::signbit(signed_width);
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

  const int file = field_file().empty();
  if (!write_fully(file, data + kCoordinateBytes, size - kCoordinateBytes))
    std::abort();
  RecordReader reader;
  if (!reader.open(field_file().name().c_str()))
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
  const std::size_t budget =
      dense_refused && plan.interval_count > 0
          ? static_cast<std::size_t>(plan.interval_count) * Bins::kDenseBytes -
                1
          : kAmpleBudget;
  for (unsigned workers : {1u, 3u}) {
    Stepped fast = bin_into_memory(reader, plan, sample, budget, workers);
    if (fast.outcome.stop != reference.outcome.stop ||
        fast.outcome.written != reference.outcome.written ||
        std::bit_cast<std::uint64_t>(fast.outcome.final_lower) !=
            std::bit_cast<std::uint64_t>(reference.outcome.final_lower) ||
        fast.bytes != reference.bytes)
      std::abort();
  }
  return 0;
}
