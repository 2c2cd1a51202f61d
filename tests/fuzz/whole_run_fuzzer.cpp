// libFuzzer target: the whole run on random file bytes, the program's run
// against the run by definition: the same report and the same output bytes.
//
// Input: one byte for the worker count (1, or for a quarter of the inputs
// 2 to 5; every pass then spreads even a few points over them, so the
// merging of many workers is reached; starting threads is what costs) and,
// in its third bit, for a memory budget so small that the intervals are
// binned range by range; one byte for how the width is chosen, eight bytes
// for the width, then the
// file itself (up to 64 KiB).  The width is either those eight bytes read
// as a double (sign dropped) or the X range cut into a count of intervals
// drawn from them: a few (the dense table) or more than the table takes
// (the sparse sums).  Inputs whose definition would step too long are run
// by the program alone, for the sanitizers.

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/console_capture.h"
#include "platform/file_services.h"
#include "platform/memory_budget.h"
#include "platform/worker_threads.h"
#include "point_field/point_field.h"
#include "transform/field_scans.h"
#include "transform/reference_run.h"
#include "transform/stepping_plan.h"
#include "transform/transform_run.h"

namespace {

// Intervals times points the definition may cost per input.
constexpr double kReferenceBudget = 1.5e5;
// Beyond this the program alone is not worth its time either: the inputs
// that need its closed form (stalls, astronomical counts) are the stepping
// fuzzer's.
constexpr double kProgramBudget = 1e7;
constexpr std::size_t kHeaderBytes = 10;
constexpr std::size_t kMostFileBytes = 64 * 1024;

std::string directory;
std::string input_name;
std::string output_name;

void write_file(const std::string& name, const std::uint8_t* bytes,
                std::size_t size) {
  int descriptor = create_output_file(name.c_str());
  if (descriptor < 0 || !write_fully(descriptor, bytes, size) ||
      ::close(descriptor) != 0)
    std::abort();
}

std::vector<unsigned char> read_file(const std::string& name) {
  std::vector<unsigned char> bytes;
  UniqueDescriptor file(open_regular_file_for_reading(name.c_str()));
  if (!file.valid())
    return bytes;  // no output was created

  struct stat status {};

  if (::fstat(file.get(), &status) != 0)
    std::abort();
  bytes.resize(static_cast<std::size_t>(status.st_size));
  if (!bytes.empty() &&
      !read_fully_at(file.get(), bytes.data(), bytes.size(), 0))
    std::abort();
  return bytes;
}

struct Outcome {
  std::string said;
  std::vector<unsigned char> written;
};

Outcome run(void (*transform)(const char*, const char*, double), double width) {
  ::unlink(output_name.c_str());
  Outcome outcome;
  outcome.said = captured_stdout(
      [&] { transform(input_name.c_str(), output_name.c_str(), width); });
  outcome.written = read_file(output_name);
  return outcome;
}

double choose_width(unsigned mode, const std::uint8_t* bytes,
                    const std::vector<double>& xs) {
  double raw = std::fabs(decode_double(bytes));
  if (xs.empty() || mode % 3 == 0)
    return raw;
  double min_x = 0;
  double max_x = 0;
  find_x_bounds(&min_x, &max_x, xs.data(), static_cast<long>(xs.size()));
  if (!(max_x > min_x) || !std::isfinite(max_x - min_x))
    return raw;
  std::uint64_t drawn = std::uint64_t{bytes[0]} | std::uint64_t{bytes[1]} << 8 |
                        std::uint64_t{bytes[2]} << 16;
  std::uint64_t intervals =
      mode % 3 == 1 ? 1 + drawn % 4096 : 65537 + drawn % 8192;
  return (max_x - min_x) / static_cast<double>(intervals);
}

}  // namespace

// Freed blocks are reused sooner: fresh pages are what a run costs most.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = ::access("/dev/shm", W_OK) == 0
                            ? "/dev/shm/velmarit-run-fuzz-XXXXXX"
                            : "/tmp/velmarit-run-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    std::abort();
  directory = pattern;
  input_name = directory + "/in.num";
  output_name = directory + "/out.num";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < kHeaderBytes || size - kHeaderBytes > kMostFileBytes)
    return 0;
  const unsigned workers = data[0] < 192 ? 1 : 2 + data[0] % 4;
  const unsigned mode = data[1];
  const std::uint8_t* file = data + kHeaderBytes;
  const std::size_t file_size = size - kHeaderBytes;
  std::vector<double> xs(file_size / kRecordBytes);
  for (std::size_t i = 0; i < xs.size(); ++i)
    xs[i] = decode_record(file + i * kRecordBytes).x;
  const double width = choose_width(mode, data + 2, xs);
  write_file(input_name, file, file_size);

  // What the definition would cost.  The stepped intervals are at most the
  // range over the width; only where a width that small may stall do they
  // need counting.  An infinite bound steps nothing.
  double cost = 0;
  if (!xs.empty()) {
    double min_x = 0;
    double max_x = 0;
    find_x_bounds(&min_x, &max_x, xs.data(), static_cast<long>(xs.size()));
    if (std::isfinite(min_x) && std::isfinite(max_x)) {
      const auto points = static_cast<double>(xs.size());
      cost = (max_x - min_x) / width * points;
      SteppingPlan plan;
      if (!(cost <= kReferenceBudget) && min_x <= max_x &&
          build_stepping_plan(min_x, max_x, width, &plan) == 0)
        cost = static_cast<double>(plan.interval_count) * points;
    }
  }

  if (cost > kProgramBudget)
    return 0;
  set_worker_thread_count(workers);
  set_memory_budget_bytes((data[0] >> 2) % 2 == 0 ? 1 : 0);
  Outcome fast = run(transform_point_field, width);
  set_memory_budget_bytes(0);
  set_worker_thread_count(0);
  if (cost > kReferenceBudget)
    return 0;
  Outcome reference = run(transform_point_field_reference, width);
  if (fast.said != reference.said || fast.written != reference.written) {
    std::fprintf(stderr,
                 "width %a, %u workers\nprogram said:\n%s\ndefinition "
                 "said:\n%s\nbytes %zu and %zu\n",
                 width, workers, fast.said.c_str(), reference.said.c_str(),
                 fast.written.size(), reference.written.size());
    std::abort();
  }
  return 0;
}
