// libFuzzer target: the whole run on random file bytes, the program's run
// against the run by definition: the same report and the same output bytes.
//
// Input: one byte for the worker count (1, or for a quarter of the inputs
// 2 to 5: the count shapes the shards of the binning whatever the field's
// size, and a field of more than one window of records is routed by that
// many threads) and, in its third bit, for a memory budget so small that
// the intervals are binned range by range; one byte for how the width is
// chosen, eight bytes for the width, then the file itself (up to 64 KiB).
// The width is either those eight bytes read as a double (sign dropped)
// or the X range cut into a count of intervals drawn from them: a few (the
// dense table) or more than the table takes (the sparse sums).  Inputs
// whose definition would step too long are run by the program alone, for
// the sanitizers.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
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

// Intervals times points the definition may cost per input: a few tenths
// of a millisecond.  Sparse ranges of more than 2^16 intervals are beyond
// it (the stepping fuzzer holds their binning to the definition); here
// the small memory budget reaches the sparse tables with few intervals.
constexpr double kReferenceBudget = 1e5;
// Beyond this the program alone is not worth its time either: the inputs
// that need its closed form (stalls, astronomical counts) are the stepping
// fuzzer's.
constexpr double kProgramBudget = 1e7;
constexpr std::size_t kHeaderBytes = 10;
constexpr std::size_t kMostFileBytes = 64 * 1024;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

std::string directory;
std::string input_name;
std::string output_name;
// The input file stays open and is rewritten in place for each input, then
// cut to its size: making it anew, or emptying it first, costs more than
// many inputs' runs.
int input_file = -1;
// The output file is kept too, left before each run at a size no run
// leaves (one byte): a run that creates it truncates it, one that does
// not leaves that byte, which is cheaper to tell than a removed file.
int output_file = -1;

void write_input(const std::uint8_t* bytes, std::size_t size) {
  if (::lseek(input_file, 0, SEEK_SET) != 0 ||
      !write_fully(input_file, bytes, size) ||
      ::ftruncate(input_file, static_cast<off_t>(size)) != 0)
    std::abort();
}

std::vector<unsigned char> read_file(const std::string& name) {
  std::vector<unsigned char> bytes;
  UniqueDescriptor file(open_regular_file_for_reading(name.c_str()));
  if (!file.valid())
    std::abort();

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
  if (::ftruncate(output_file, 1) != 0)
    std::abort();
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

// What the definition would cost: its intervals times the points, or a
// lower bound of that when the bound already exceeds kReferenceBudget.
// The stepped intervals are at most the range over the width.  A width of
// two ulps of the largest magnitude or more cannot stall, and each step
// then advances by at most one and a half widths, so there are more than
// range / (1.5 width) - 2 intervals; only below that, or where that bound
// is within the budget, does the plan count them.  An infinite bound
// steps nothing.
double definition_cost(const std::vector<double>& xs, double width) {
  if (xs.empty())
    return 0;
  double min_x = 0;
  double max_x = 0;
  find_x_bounds(&min_x, &max_x, xs.data(), static_cast<long>(xs.size()));
  if (!std::isfinite(min_x) || !std::isfinite(max_x))
    return 0;
  const auto points = static_cast<double>(xs.size());
  const double range = max_x - min_x;
  double cost = range / width * points;
  if (cost <= kReferenceBudget || !(min_x <= max_x))
    return cost;
  const double largest = std::max(std::fabs(min_x), std::fabs(max_x));
  const double ulp = std::nextafter(largest, kInfinity) - largest;
  const double fewest = (range / (1.5 * width) - 2) * points;
  if (width >= 2 * ulp && fewest > kReferenceBudget)
    return fewest;
  SteppingPlan plan;
  if (build_stepping_plan(min_x, max_x, width, &plan) == 0)
    cost = static_cast<double>(plan.interval_count) * points;
  return cost;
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
  input_file = create_output_file(input_name.c_str());
  output_file = create_output_file(output_name.c_str());
  if (input_file < 0 || output_file < 0)
    std::abort();
  // A run that ends normally (its time is up) leaves no directory behind.
  std::atexit([] {
    ::unlink(input_name.c_str());
    ::unlink(output_name.c_str());
    ::rmdir(directory.c_str());
  });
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
  write_input(file, file_size);

  const double cost = definition_cost(xs, width);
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
