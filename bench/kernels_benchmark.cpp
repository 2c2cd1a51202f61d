// Google Benchmark for the kernels of the fast run: building the stepped
// plan, locating points, the two passes over a file, the adding loops of
// velmarit's sums and of pointfield bin's full state, and the loader.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "interval_statistics.h"
#include "platform/file_services.h"
#include "platform/worker_threads.h"
#include "point_field/point_field.h"
#include "point_field/point_field_loader.h"
#include "point_field/record_reader.h"
#include "transform/bounds_pass.h"
#include "transform/centroid_sums.h"
#include "transform/dense_shard_table.h"
#include "transform/field_scans.h"
#include "transform/interval_bins.h"
#include "transform/interval_owners.h"
#include "transform/sorted_pass.h"
#include "transform/sparse_shard_table.h"
#include "transform/stepping_plan.h"
#include "transform/table_budget.h"

namespace {

struct Field {
  std::vector<double> xs;
  std::vector<double> ys;

  PointField view() {
    return {xs.data(), ys.data(), static_cast<long>(xs.size())};
  }
};

Field uniform_field(std::size_t count, double span) {
  std::mt19937_64 random(7);
  Field field;
  field.xs.resize(count);
  field.ys.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    field.xs[i] = static_cast<double>(random() >> 11) * 0x1p-53 * span;
    field.ys[i] = static_cast<double>(random() >> 11) * 0x1p-53;
  }
  return field;
}

// (min, max, width) of the workloads: W1, W4, W6.
const double kWalks[][3] = {{0, 1000, 0.01}, {0, 1e6, 0.001}, {0, 1e6, 1e-9}};

void BM_BuildPlan(benchmark::State& state) {
  const double* walk = kWalks[state.range(0)];
  for (auto _ : state) {
    SteppingPlan plan;
    build_stepping_plan(walk[0], walk[1], walk[2], &plan);
    benchmark::DoNotOptimize(plan.interval_count);
  }
}

BENCHMARK(BM_BuildPlan)->DenseRange(0, 2);

void BM_LocateInterval(benchmark::State& state) {
  const double* walk = kWalks[state.range(0)];
  SteppingPlan plan;
  build_stepping_plan(walk[0], walk[1], walk[2], &plan);
  Field field = uniform_field(1 << 20, walk[1]);
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (double x : field.xs)
      total += locate_interval(plan, x);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(field.xs.size()));
}

BENCHMARK(BM_LocateInterval)->DenseRange(0, 2);

// The routing of a dense range's points: the router's owner by X, and the
// owner's own locate, over the walk of W3 cut into 15 owners.
void BM_OwnerOfAndLocateInOwner(benchmark::State& state) {
  SteppingPlan plan;
  build_stepping_plan(0, 1e4, 0.5, &plan);
  Field field = uniform_field(1 << 20, 1e4);
  LocatedSample sample = locate_sample(plan, field.xs, 64);
  IntervalOwners owners;
  owners.starts = owner_starts({0, plan.interval_count}, sample, 15);
  place_owners(plan, {0, plan.interval_count}, &owners);
  const auto locate = state.range(0);
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (double x : field.xs) {
      const unsigned owner = owners.owner_of(x);
      total += locate == 0   ? owner
               : locate == 1 ? locate_in_owner(plan, owners, owner, x)
                             : locate_interval(plan, x);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(field.xs.size()));
}

BENCHMARK(BM_OwnerOfAndLocateInOwner)->DenseRange(0, 2);

// One dense owner's part of W3 (the middle one of 15, about 1333
// intervals): the owner's locate of each point and its table's adds, grouped
// by interval a batch at a time (argument 1) or added as they come (0), fed
// a window's share (273 points) at a time, as the routing pass feeds it.
void BM_DenseOwnerTake(benchmark::State& state) {
  SteppingPlan plan;
  build_stepping_plan(0, 1e4, 0.5, &plan);
  Field sample_field = uniform_field(1 << 20, 1e4);
  LocatedSample sample = locate_sample(plan, sample_field.xs, 64);
  IntervalOwners owners;
  owners.starts = owner_starts({0, plan.interval_count}, sample, 15);
  place_owners(plan, {0, plan.interval_count}, &owners);
  const unsigned owner = 7;
  std::vector<OwnedPoint> points;
  for (double x : sample_field.xs) {
    if (owners.owner_of(x) == owner)
      points.push_back({x, x});
  }
  while (points.size() < (std::size_t{1} << 16))
    points.insert(points.end(), points.begin(), points.end());
  points.resize(std::size_t{1} << 16);
  const std::uint64_t first = owners.starts[owner];
  const std::size_t slots = owners.intervals_of(owner);
  const std::size_t share = 273;
  std::vector<std::uint32_t> slot_of(share);
  DenseShardTable<CentroidSums> table;
  table.lay_out(slots, state.range(0) != 0);
  for (auto _ : state) {
    for (std::size_t at = 0; at < points.size(); at += share) {
      const std::size_t count = std::min(share, points.size() - at);
      locate_all_in_owner(plan, owners, owner, first, points.data() + at, count,
                          slot_of.data());
      if (state.range(0) < 2)
        table.take(points.data() + at, slot_of.data(), count);
      else
        benchmark::DoNotOptimize(slot_of.data());
    }
  }
  table.finish();
  benchmark::DoNotOptimize(table.state(0).members);
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(points.size()));
}

BENCHMARK(BM_DenseOwnerTake)->Arg(0)->Arg(1)->Arg(2);

// A field written once to a file in the temporary directory, removed at
// exit.
struct FieldFile {
  std::filesystem::path path;

  FieldFile(const char* name, std::size_t count, double span,
            bool sorted = false)
      : path(std::filesystem::temp_directory_path() / name) {
    Field field = uniform_field(count, span);
    if (sorted)
      std::sort(field.xs.begin(), field.xs.end());
    std::vector<unsigned char> bytes(count * kRecordBytes);
    for (std::size_t i = 0; i < count; ++i)
      encode_record({field.xs[i], field.ys[i]}, &bytes[i * kRecordBytes]);
    UniqueDescriptor out(create_output_file(path.c_str()));
    write_fully(out.get(), bytes.data(), bytes.size());
  }

  ~FieldFile() { std::filesystem::remove(path); }
};

void BM_BinningPass(benchmark::State& state) {
  static FieldFile file("velmarit-bench-bin.num", std::size_t{1} << 22, 1000);
  RecordReader reader;
  reader.open(file.path.c_str());
  SteppingPlan plan;
  build_stepping_plan(0, 1000, 0.01, &plan);
  auto workers = static_cast<unsigned>(state.range(0));
  LocatedSample sample;
  sample.intervals = {0, plan.interval_count - 1};
  sample.stride = reader.record_count() / 2;
  for (auto _ : state) {
    IntervalBins<CentroidSums> bins;
    bins.prepare({0, plan.interval_count}, sample, std::size_t{1} << 30,
                 workers);
    benchmark::DoNotOptimize(bins.bin(reader, plan, workers));
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(reader.record_count()));
}

BENCHMARK(BM_BinningPass)->Arg(1)->Arg(2)->Arg(4)->Arg(15)->UseRealTime();

// The binning pass over a sparse range, W6's walk (about 10^15 intervals
// of 1e-9 over [0, 10^6)): nearly every point opens an interval of its
// own, which waits in its shard's batch and is merged into the sorted
// table as an entry of one point.  Items are points; nanoseconds per point
// per core are the real time per item times the workers.
void BM_SparseBinningPass(benchmark::State& state) {
  static FieldFile file("velmarit-bench-sparse.num", std::size_t{1} << 20, 1e6);
  RecordReader reader;
  reader.open(file.path.c_str());
  SteppingPlan plan;
  build_stepping_plan(0, 1e6, 1e-9, &plan);
  auto workers = static_cast<unsigned>(state.range(0));
  Field field = uniform_field(reader.record_count(), 1e6);
  LocatedSample sample = locate_sample(plan, field.xs, 1);
  for (auto _ : state) {
    IntervalBins<CentroidSums> bins;
    bins.prepare({0, plan.interval_count}, sample, std::size_t{1} << 30,
                 workers);
    benchmark::DoNotOptimize(bins.bin(reader, plan, workers));
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(reader.record_count()));
}

BENCHMARK(BM_SparseBinningPass)
    ->Arg(1)
    ->Arg(4)
    ->Arg(15)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The direct adds of a sparse shard: a few hot intervals, already in the
// table, take every point at once, their sums in registers over each run.
void BM_SparseDirectAdds(benchmark::State& state) {
  std::vector<RoutedPoint> points(1 << 16);
  std::mt19937_64 random(11);
  for (RoutedPoint& point : points)
    point = {random() % 4 * 1000000007, static_cast<double>(random() >> 11),
             static_cast<double>(random() >> 11)};
  SparseShardTable<CentroidSums> table;
  TableBudget budget;
  budget.reset(std::size_t{1} << 30);
  table.take(points.data(), points.size(), &budget);
  table.finish(&budget);
  for (auto _ : state)
    benchmark::DoNotOptimize(table.take(points.data(), points.size(), &budget));
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(points.size()));
}

BENCHMARK(BM_SparseDirectAdds);

// Direct adds into pointfield bin's full state (sums, Welford's mean and
// squares, min, max, first, last), in four runs of 16K points: its four
// extended values stay in x87 registers over each run, as the sums do.
void BM_SparseDirectAddsFullState(benchmark::State& state) {
  std::vector<RoutedPoint> points(1 << 16);
  std::mt19937_64 random(11);
  for (RoutedPoint& point : points)
    point = {random() % 4 * 1000000007, static_cast<double>(random() >> 11),
             static_cast<double>(random() >> 11)};
  std::sort(points.begin(), points.end(),
            [](const RoutedPoint& a, const RoutedPoint& b) {
              return a.index < b.index;
            });
  SparseShardTable<FullState> table;
  TableBudget budget;
  budget.reset(std::size_t{1} << 30);
  table.take(points.data(), points.size(), &budget);
  table.finish(&budget);
  for (auto _ : state)
    benchmark::DoNotOptimize(table.take(points.data(), points.size(), &budget));
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(points.size()));
}

BENCHMARK(BM_SparseDirectAddsFullState);

// The sorted pass over W5's shape (a sorted field of about 400 points an
// interval): each run is added with its sums in x87 registers, so the
// nanoseconds per point per core are the adding loop's and the interval
// lookup once per run.
void BM_SortedPass(benchmark::State& state) {
  static FieldFile file("velmarit-bench-sorted.num", std::size_t{1} << 22, 1e4,
                        /*sorted=*/true);
  RecordReader reader;
  reader.open(file.path.c_str());
  SteppingPlan plan;
  build_stepping_plan(0, 1e4, 1, &plan);
  auto workers = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    std::vector<Point> centroids;
    benchmark::DoNotOptimize(find_sorted_centroids(
        reader, plan, workers, std::size_t{1} << 30, &centroids));
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(reader.record_count()));
}

BENCHMARK(BM_SortedPass)->Arg(1)->Arg(15)->UseRealTime();

void BM_FindXBoundsInFile(benchmark::State& state) {
  static FieldFile file("velmarit-bench-bounds.num", std::size_t{1} << 24, 1e4);
  RecordReader reader;
  reader.open(file.path.c_str());
  auto workers = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    FileBounds bounds;
    benchmark::DoNotOptimize(find_x_bounds_in_file(reader, workers, &bounds));
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(reader.size()));
}

BENCHMARK(BM_FindXBoundsInFile)->Arg(1)->Arg(15)->UseRealTime();

void BM_LoadPointField(benchmark::State& state) {
  std::filesystem::path file =
      std::filesystem::temp_directory_path() / "velmarit-bench-load.num";
  const std::size_t count = std::size_t{1} << 23;  // 128 MiB
  {
    Field field = uniform_field(count, 1e4);
    std::vector<unsigned char> bytes(count * kRecordBytes);
    for (std::size_t i = 0; i < count; ++i) {
      encode_record({field.xs[i], field.ys[i]}, &bytes[i * kRecordBytes]);
    }
    UniqueDescriptor out(create_output_file(file.c_str()));
    write_fully(out.get(), bytes.data(), bytes.size());
  }
  // The loader's report goes to /dev/null while it runs; standard output
  // is given back before the benchmark prints its row.
  std::fflush(stdout);
  int saved_stdout = ::dup(1);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, 1);
  ::close(null);
  for (auto _ : state) {
    PointField field;
    load_point_field(file.c_str(), &field.xs, &field.ys, &field.count);
    std::free(field.xs);
    std::free(field.ys);
  }
  std::fflush(stdout);
  ::dup2(saved_stdout, 1);
  ::close(saved_stdout);
  std::filesystem::remove(file);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(count * kRecordBytes));
}

BENCHMARK(BM_LoadPointField)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
