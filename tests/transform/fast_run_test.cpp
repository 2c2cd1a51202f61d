// The program's run against the run by definition on generated fields:
// every printed line and every output byte must agree, with one worker,
// two, and many, and with a memory budget so small that the intervals are
// binned range by range.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>

#include "platform/file_services.h"
#include "platform/memory_budget.h"
#include "platform/worker_threads.h"
#include "support/field_generators.h"
#include "support/test_support.h"
#include "transform/field_scans.h"
#include "transform/reference_run.h"
#include "transform/stepping_plan.h"
#include "transform/transform_run.h"

namespace {

// A memory budget fixed for one scope.
struct FixedMemoryBudget {
  explicit FixedMemoryBudget(std::size_t bytes) {
    set_memory_budget_bytes(bytes);
  }

  ~FixedMemoryBudget() { set_memory_budget_bytes(0); }
};

struct Outcome {
  std::string said;
  std::vector<unsigned char> written;
};

Outcome run_with(void (*transform)(const char*, const char*, double),
                 const ScratchDirectory& scratch, double width) {
  Outcome outcome;
  std::string input = (scratch.path / "in.num").string();
  std::string output = (scratch.path / "out.num").string();
  outcome.said =
      capture_stdout([&] { transform(input.c_str(), output.c_str(), width); });
  outcome.written = read_bytes(output);
  return outcome;
}

void expect_same_runs(const GeneratedCase& c,
                      std::initializer_list<unsigned> worker_counts = {1u, 2u,
                                                                       8u}) {
  ScratchDirectory scratch;
  write_points(scratch.path / "in.num", c.points);
  Outcome reference =
      run_with(transform_point_field_reference, scratch, c.width);
  for (unsigned workers : worker_counts) {
    // 1 byte is raised to the smallest budget the run works with.
    for (std::size_t budget : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, "
                                      << (budget ? "smallest" : "the machine's")
                                      << " memory budget");
      FixedWorkerCount fixed(workers);
      FixedMemoryBudget fixed_budget(budget);
      Outcome fast = run_with(transform_point_field, scratch, c.width);
      ASSERT_EQ(reference.said, fast.said);
      ASSERT_EQ(reference.written, fast.written);
    }
  }
}

TEST(FastRun, AgreesWithTheDefinitionOnSmallFields) {
  std::mt19937_64 random(0xFA57);
  for (int round = 0; round < 300; ++round) {
    GeneratedCase c = generate_case(random, 1 + random() % 400,
                                    1 + static_cast<double>(random() % 600));
    SCOPED_TRACE(c.shape + " round " + std::to_string(round));
    expect_same_runs(c);
  }
}

// Fields large enough that the loader, the bounds and the sums all spread
// over several workers.
TEST(FastRun, AgreesWithTheDefinitionOnFieldsThatUseEveryWorker) {
  std::mt19937_64 random(0xB16);
  for (int round = 0; round < 6; ++round) {
    GeneratedCase c = generate_case(random, 300000 + random() % 1000,
                                    1 + static_cast<double>(random() % 40));
    SCOPED_TRACE(c.shape + " round " + std::to_string(round));
    expect_same_runs(c);
  }
}

// A process limit on threads (refused here as the system would refuse
// them) leaves fewer workers, never another result.
TEST(FastRun, ThreadsTheSystemRefusesLeaveTheSameRun) {
  std::mt19937_64 random(0x7EA);
  for (int round = 0; round < 40; ++round) {
    GeneratedCase c = generate_case(random, 1 + random() % 3000,
                                    1 + static_cast<double>(random() % 5000));
    SCOPED_TRACE(c.shape + " round " + std::to_string(round));
    ScratchDirectory scratch;
    write_points(scratch.path / "in.num", c.points);
    Outcome reference =
        run_with(transform_point_field_reference, scratch, c.width);
    FixedWorkerCount fixed(6);
    for (long allowed : {0L, 1L, 4L}) {
      refuse_threads_after(allowed);
      Outcome fast = run_with(transform_point_field, scratch, c.width);
      refuse_threads_after(-1);
      ASSERT_EQ(reference.said, fast.said) << allowed << " threads allowed";
      ASSERT_EQ(reference.written, fast.written) << allowed << " allowed";
    }
  }
}

// Generated fields put in order of X (NaN X left out), so that they take
// the sorted pass: duplicates, -0 and +0, subnormals, stalls, the stretch
// left out, runs of one interval far longer than a slice, fields of many
// slices; and with +inf appended, or one pair swapped (inside a window or
// at a window boundary), or one NaN, so that they do not.
TEST(FastRun, SortedFieldsAgreeWithTheDefinition) {
  std::mt19937_64 random(0x50F7);
  constexpr std::size_t kWindow = 1 << 14;
  for (int round = 0; round < 48; ++round) {
    const bool large = round % 4 == 0;
    GeneratedCase c = generate_sorted_case(random, large);
    if (c.points.empty())
      continue;
    std::string spoiled = "sorted";
    switch (round % 8) {
      case 5:
        c.points.push_back({std::numeric_limits<double>::infinity(), 1});
        spoiled = "+inf last";
        break;
      case 6:
        if (c.points.size() > kWindow + 1) {
          std::swap(c.points[kWindow - 1].x, c.points[kWindow].x);
          spoiled = "a pair swapped at a window boundary";
        } else if (c.points.size() > 3) {
          std::swap(c.points[1].x, c.points[2].x);
          spoiled = "a pair swapped inside a window";
        }
        break;
      case 7:
        c.points[c.points.size() / 2].x =
            std::numeric_limits<double>::quiet_NaN();
        spoiled = "one NaN";
        break;
      default:
        break;
    }
    SCOPED_TRACE(c.shape + ", " + spoiled + ", round " + std::to_string(round));
    expect_same_runs(c, {1u, 2u, 3u, 8u, 15u});
  }
}

// One interval holding most of a field many slices long, between short
// runs; and huge and tiny widths over a sorted field.
TEST(FastRun, SortedFieldsWithLongRunsAndExtremeWidths) {
  std::vector<Point> points;
  for (int i = 0; i < 1000; ++i)
    points.push_back({1 + i * 1e-3, static_cast<double>(i % 7)});
  for (int i = 0; i < 150000; ++i)
    points.push_back({2.5, static_cast<double>(i % 11) * 0.1});
  for (int i = 0; i < 1000; ++i)
    points.push_back({3 + i * 1e-3, -0.0});
  // A width below half an ulp of 1 stalls at the first bound.
  for (double width : {1e-3, 0.5, 1e300, 0x1p-60}) {
    SCOPED_TRACE(width);
    expect_same_runs({"long run", points, width}, {1u, 2u, 3u, 8u, 15u});
  }
}

// The number of intervals the definition steps over |points|, or 0 when
// it steps none or the bounds are not finite.
std::uint64_t stepped_intervals(const std::vector<Point>& points,
                                double width) {
  std::vector<double> xs;
  for (const Point& p : points)
    xs.push_back(p.x);
  double min_x = 0;
  double max_x = 0;
  find_x_bounds(&min_x, &max_x, xs.data(), static_cast<long>(xs.size()));
  SteppingPlan plan;
  if (!std::isfinite(min_x) || !std::isfinite(max_x) ||
      build_stepping_plan(min_x, max_x, width, &plan) != 0)
    return 0;
  return plan.interval_count;
}

// Sparse walks, far more intervals than points, the points crowded into a
// few of them, spread, or nearly all alone, with special values; small
// enough for the definition to step every interval (a field whose X span
// a zero makes wide is passed over).
TEST(FastRun, AgreesWithTheDefinitionOnSparseFields) {
  std::mt19937_64 random(0x5BA25E);
  int compared = 0;
  for (int round = 0; round < 20; ++round) {
    GeneratedCase c =
        generate_sparse_case(random, 1 + random() % 200,
                             static_cast<double>(70000 + random() % 40000));
    if (stepped_intervals(c.points, c.width) > (1 << 20))
      continue;
    SCOPED_TRACE(c.shape + " round " + std::to_string(round));
    expect_same_runs(c, {1u, 2u, 3u, 8u, 15u});
    ++compared;
  }
  EXPECT_GT(compared, 12);
}

TEST(FastRun, StallsAfterManyIntervalsComeAtOnceWithTheSameReport) {
  // 2^52 one-ulp intervals below 1, then a stall at 1: only the closed
  // form can report it; the plain steps would take years.
  ScratchDirectory scratch;
  write_points(scratch.path / "in.num", {{0.5, 1}, {0.75, 2}, {1.5, 3}});
  Outcome fast = run_with(transform_point_field, scratch, 0x1p-53);
  EXPECT_NE(std::string::npos,
            fast.said.find("Chyba: interval 1.11022e-16 nezvetsi dolni mez "
                           "1.000000\nInterval 1.000000,1.500000 nebyl "
                           "zohlednen\nZapsano 2 bodu\n"));
  EXPECT_EQ(encode_points({{0.5, 1}, {0.75, 2}}), fast.written);
}

// Every point its own interval, far more of them than the smallest budget
// holds: many ranges, each read from the file and written in turn.
TEST(FastRun, RangeByRangeWhenTheIntervalsDoNotFit) {
  ScratchDirectory scratch;
  std::vector<Point> points;
  std::mt19937_64 random(0x4A46);
  for (int i = 0; i < 3000; ++i)
    points.push_back({static_cast<double>(random() % 30000) * 0.001,
                      static_cast<double>(random() % 100)});
  write_points(scratch.path / "in.num", points);
  Outcome reference = run_with(transform_point_field_reference, scratch, 1e-3);
  FixedMemoryBudget fixed_budget(1);
  Outcome fast = run_with(transform_point_field, scratch, 1e-3);
  EXPECT_EQ(reference.said, fast.said);
  EXPECT_EQ(reference.written, fast.written);
}

// The second pass must see the file the first one saw.  When the file's
// state after the passes cannot be had or differs (here the status query
// that checks it fails), the run says it could not read the data and
// creates nothing.
TEST(FastRun, AFileChangedBetweenThePassesIsAFailedRead) {
  ScratchDirectory scratch;
  write_points(scratch.path / "in.num", {{0, 0}, {0.4, 1}, {1.2, 3}, {2, 5}});
  std::string input = (scratch.path / "in.num").string();
  std::string output = (scratch.path / "out.num").string();
  FixedWorkerCount fixed(1);
  plan_file_fault(-1, FileFault::kNone);
  capture_stdout(
      [&] { transform_point_field(input.c_str(), output.c_str(), 0.5); });
  std::vector<std::string> calls = file_calls_made();
  std::filesystem::remove(output);
  // The last status query of the input comes before the output's open.
  auto output_open = std::find(calls.begin() + 1, calls.end(), "open");
  ASSERT_NE(calls.end(), output_open);
  auto check =
      std::find(std::make_reverse_iterator(output_open), calls.rend(), "fstat");
  ASSERT_NE(calls.rend(), check);
  plan_file_fault(static_cast<long>(calls.rend() - check) - 1,
                  FileFault::kFail);
  std::string said = capture_stdout(
      [&] { transform_point_field(input.c_str(), output.c_str(), 0.5); });
  end_file_fault_plan();
  EXPECT_EQ(
      "Velikost souboru: 64 bytu\nPocet bodu: 4\n\nChyba: nelze nacist data\n",
      said);
  EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
