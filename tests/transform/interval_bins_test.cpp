// The binning pass over a file against the obvious path: the bounds
// stepped one by one, each point's interval found by binary search over
// them, and sums added in file order.  Every occupied interval's sums must
// agree bit for bit, in order, for any number of workers, in dense and in
// sparse ranges, over the whole walk and over any range of it.

#include "transform/interval_bins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

#include "support/field_generators.h"
#include "support/test_support.h"
#include "transform/bounds_pass.h"
#include "transform/centroid_sums.h"
#include "transform/field_scans.h"
#include "transform/interval_step.h"
#include "transform/ranged_passes.h"

namespace {

// The 80 bits of an extended value in hexadecimal, in storage order; the
// rest of its storage is padding.
std::string extended_bits(Extended value) {
  unsigned char bytes[10];
  std::memcpy(bytes, &value, sizeof bytes);
  std::string text;
  for (unsigned char byte : bytes) {
    const char* digits = "0123456789abcdef";
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

struct Reference {
  bool usable = false;
  std::map<std::uint64_t, CentroidSums> sums;
};

Reference sum_by_steps(const std::vector<Point>& points, double width,
                       std::size_t cap) {
  Reference reference;
  std::vector<double> xs;
  for (const Point& p : points)
    xs.push_back(p.x);
  double min_x = 0;
  double max_x = 0;
  find_x_bounds(&min_x, &max_x, xs.data(), static_cast<long>(xs.size()));
  if (!std::isfinite(min_x) || !std::isfinite(max_x))
    return reference;
  std::vector<double> bounds = {min_x};
  for (double lower = min_x, next = 0;
       !take_step(lower, width, max_x, &next).has_value(); lower = next) {
    if (bounds.size() > cap)
      return reference;
    bounds.push_back(next);
  }
  reference.usable = true;
  for (const Point& p : points) {
    if (!(p.x >= bounds.front()) || !(p.x < bounds.back()))
      continue;
    auto k = static_cast<std::uint64_t>(
        std::upper_bound(bounds.begin(), bounds.end(), p.x) - bounds.begin() -
        1);
    reference.sums[k].add(p.x, p.y);
  }
  return reference;
}

// Bins |range| and checks it against the reference's intervals in it.
// Returns the status of the pass.
PassStatus expect_range_agrees(const RecordReader& reader,
                               const SteppingPlan& plan,
                               const LocatedSample& sample, IntervalRange range,
                               std::size_t budget, unsigned workers,
                               const Reference& reference,
                               std::size_t window_records = kMaxWindowRecords) {
  IntervalBins<CentroidSums> bins;
  PassStatus status = bins.prepare(range, sample, budget, workers);
  if (status == PassStatus::kDone)
    status = bins.bin(reader, plan, workers, window_records);
  if (status != PassStatus::kDone)
    return status;
  auto expected = reference.sums.lower_bound(range.first);
  bins.visit([&](std::uint64_t k, const CentroidSums& got) {
    EXPECT_TRUE(expected != reference.sums.end() &&
                expected->first < range.end);
    if (expected == reference.sums.end())
      return false;
    const CentroidSums& want = expected->second;
    EXPECT_EQ(expected->first, k);
    EXPECT_EQ(want.members, got.members) << "interval " << k;
    EXPECT_EQ(extended_bits(want.sum_x), extended_bits(got.sum_x))
        << "interval " << k;
    EXPECT_EQ(extended_bits(want.sum_y), extended_bits(got.sum_y))
        << "interval " << k;
    ++expected;
    return !testing::Test::HasFailure();
  });
  EXPECT_TRUE(expected == reference.sums.end() || expected->first >= range.end)
      << "an occupied interval was left out";
  return status;
}

// Opens |file| and lays out what the binning pass needs: the bounds from
// the file (by |workers| workers), the plan for |width| and the sample.
void prepare_walk(const std::filesystem::path& file, double width,
                  unsigned workers, RecordReader* reader, SteppingPlan* plan,
                  LocatedSample* sample) {
  ASSERT_TRUE(reader->open(file.c_str()));
  FileBounds bounds;
  ASSERT_EQ(PassStatus::kDone,
            find_x_bounds_in_file(*reader, workers, &bounds));
  ASSERT_EQ(0, build_stepping_plan(bounds.min_x, bounds.max_x, width, plan));
  *sample = locate_sample(*plan, bounds.sample, bounds.sample_stride);
}

TEST(IntervalBins, AgreeWithSteppedBoundsForAnyWorkerCountAndRange) {
  std::mt19937_64 random(0x5EED0001);
  ScratchDirectory scratch;
  const auto file = scratch.path / "f.num";
  int compared = 0;
  int sparse = 0;
  int over_budget = 0;
  for (int round = 0; round < 250; ++round) {
    std::size_t size = 1 + random() % 6000;
    double target = std::ldexp(1.0, static_cast<int>(random() % 22));
    GeneratedCase c = generate_case(random, size, target);
    SCOPED_TRACE(c.shape + " round " + std::to_string(round) + " width " +
                 std::to_string(c.width));
    Reference reference = sum_by_steps(c.points, c.width, 1 << 22);
    if (!reference.usable)
      continue;
    write_points(file, c.points);
    RecordReader reader;
    SteppingPlan plan;
    LocatedSample sample;
    ASSERT_NO_FATAL_FAILURE(
        prepare_walk(file, c.width, 2, &reader, &plan, &sample));
    if (plan.interval_count == 0)
      continue;
    sparse += !range_is_dense(plan.interval_count, size);
    const std::uint64_t all = plan.interval_count;
    const std::uint64_t cut = random() % all;
    for (auto [workers, range, budget] :
         {std::tuple{1u, IntervalRange{0, all}, std::size_t{1} << 30},
          {2u, IntervalRange{0, all}, std::size_t{1} << 30},
          {7u, IntervalRange{0, all}, std::size_t{1} << 30},
          {3u, IntervalRange{cut, std::min(all, cut + 1 + random() % all)},
           std::size_t{1} << 30},
          {4u, IntervalRange{0, all}, std::size_t{1} << 14}}) {
      SCOPED_TRACE(testing::Message()
                   << workers << " workers, intervals " << range.first << " to "
                   << range.end << ", budget " << budget);
      PassStatus status = expect_range_agrees(reader, plan, sample, range,
                                              budget, workers, reference);
      if (budget < (std::size_t{1} << 20) &&
          status == PassStatus::kOverBudget) {
        ++over_budget;
        continue;
      }
      ASSERT_EQ(PassStatus::kDone, status);
      if (HasFailure())
        return;
    }
    ++compared;
  }
  EXPECT_GT(compared, 150);
  EXPECT_GT(sparse, 20);       // sparse ranges were exercised
  EXPECT_GT(over_budget, 10);  // and budgets they exceeded
}

// Many workers on a field large enough that each gets many windows, dense
// and sorted (neighbouring intervals filled one after another) and sparse.
TEST(IntervalBins, AgreeOnLargeFieldsWithEveryWorker) {
  std::mt19937_64 random(0xB16B1);
  ScratchDirectory scratch;
  const auto file = scratch.path / "f.num";
  for (int round = 0; round < 9; ++round) {
    // Every third field sparse, over 2^21 intervals: hundreds of new
    // intervals to a shard, folded into its table as they come.
    GeneratedCase c =
        round % 3 == 2
            ? generate_sparse_case(random, 300000 + random() % 1000, 0x1p21)
            : generate_case(random, 200000 + random() % 1000,
                            round % 3 ? 300 : 2e6);
    SCOPED_TRACE(c.shape + " round " + std::to_string(round));
    Reference reference = sum_by_steps(c.points, c.width, 1 << 23);
    if (!reference.usable)
      continue;
    write_points(file, c.points);
    RecordReader reader;
    SteppingPlan plan;
    LocatedSample sample;
    ASSERT_NO_FATAL_FAILURE(
        prepare_walk(file, c.width, 8, &reader, &plan, &sample));
    ASSERT_EQ(
        PassStatus::kDone,
        expect_range_agrees(reader, plan, sample, {0, plan.interval_count},
                            std::size_t{1} << 30, 15, reference));
  }
}

// A router held up, as though descheduled, in the middle of a window or
// between claiming a window and reading it.  In the middle, the first
// worker to route the held window waits in the routing hook until another
// has routed it too, which only a worker that found the pass stalled does;
// the window then reaches every shard from the rescuer's buffer, and the
// held router's copy is dropped.  After its claim, the router waits until
// the last window is routed, which the ring allows only once the held
// window was rescued and taken by every shard; it must then go on without
// routing it.  Either way the sums must not change.
struct HeldRouter {
  enum class Where { kMidWindow, kAfterClaim };

  std::mutex lock;
  std::condition_variable changed;
  Where where = Where::kMidWindow;
  std::size_t window = 0;
  std::size_t last_window = 0;
  int routings = 0;  // of the held window
  bool last_routed = false;

  static HeldRouter& instance() {
    static HeldRouter held;
    return held;
  }

  void start(Where at, std::size_t held_window, std::size_t windows) {
    where = at;
    window = held_window;
    last_window = windows - 1;
    routings = 0;
    last_routed = false;
    window_routed_hook = routed;
    window_claim_hook = claimed;
  }

  static void stop() {
    window_routed_hook = nullptr;
    window_claim_hook = nullptr;
  }

  // Bounded, so that a pass that never rescues fails the checks after it
  // instead of hanging.
  template <typename Until>
  static void wait(std::unique_lock<std::mutex>& guard, Until until) {
    instance().changed.wait_for(guard, std::chrono::seconds(60), until);
  }

  static void routed(std::size_t routed_window) {
    HeldRouter& held = instance();
    std::unique_lock<std::mutex> guard(held.lock);
    if (routed_window == held.last_window)
      held.last_routed = true;
    if (routed_window == held.window)
      ++held.routings;
    held.changed.notify_all();
    if (held.where == Where::kMidWindow && routed_window == held.window &&
        held.routings == 1)
      wait(guard, [&] { return held.routings >= 2; });
  }

  static void claimed(std::size_t claimed_window) {
    HeldRouter& held = instance();
    std::unique_lock<std::mutex> guard(held.lock);
    if (held.where == Where::kAfterClaim && claimed_window == held.window)
      wait(guard, [&] { return held.last_routed; });
  }
};

TEST(IntervalBins, AgreeWhenARouterIsHeldUp) {
  std::mt19937_64 random(0x57A11);
  ScratchDirectory scratch;
  const auto file = scratch.path / "f.num";
  for (int round = 0; round < 4; ++round) {
    GeneratedCase c =
        round % 2 ? generate_sparse_case(random, 100000, 0x1p21)
                  : generate_case(random, 100000, round % 4 ? 300 : 2e6);
    SCOPED_TRACE(c.shape + " round " + std::to_string(round));
    Reference reference = sum_by_steps(c.points, c.width, 1 << 23);
    if (!reference.usable)
      continue;
    write_points(file, c.points);
    RecordReader reader;
    SteppingPlan plan;
    LocatedSample sample;
    ASSERT_NO_FATAL_FAILURE(
        prepare_walk(file, c.width, 2, &reader, &plan, &sample));
    const std::size_t windows =
        (c.points.size() + kMinWindowRecords - 1) / kMinWindowRecords;
    // Held in the middle: an early window, one in the middle of the pass
    // and the last one.  Held after the claim: an early window, more than
    // a ring of windows before the last with 8 workers.
    const std::pair<HeldRouter::Where, std::size_t> holds[] = {
        {HeldRouter::Where::kMidWindow, 1},
        {HeldRouter::Where::kMidWindow, windows / 2},
        {HeldRouter::Where::kMidWindow, windows - 1},
        {HeldRouter::Where::kAfterClaim, 1},
    };
    for (unsigned workers : {2u, 3u, 8u}) {
      for (auto [where, window] : holds) {
        SCOPED_TRACE(testing::Message()
                     << workers << " workers, window " << window << " held "
                     << (where == HeldRouter::Where::kMidWindow
                             ? "in the middle"
                             : "after its claim"));
        HeldRouter& held = HeldRouter::instance();
        held.start(where, window, windows);
        PassStatus status = expect_range_agrees(
            reader, plan, sample, {0, plan.interval_count},
            std::size_t{1} << 30, workers, reference, kMinWindowRecords);
        HeldRouter::stop();
        ASSERT_EQ(PassStatus::kDone, status);
        if (where == HeldRouter::Where::kMidWindow)
          EXPECT_GE(held.routings, 2) << "the held window was not rescued";
        else
          EXPECT_TRUE(held.last_routed) << "the held window was not rescued";
        if (HasFailure())
          return;
      }
    }
  }
}

// Dense ranges go to owners of contiguous intervals that locate their own
// points: fields whose X sit on the stepped bounds and one ulp either side
// of them (so on the owners' own bounds too), with -0 and +0, many points
// to an interval (grouped batches) and few (direct adds), against the
// stepped sums for every worker count, windows of the smallest and the
// largest size, and a budget too small for grouping.
TEST(IntervalBins, DenseOwnersAgreeOnTheirBoundsForAnyWorkersAndWindows) {
  std::mt19937_64 random(0xD0E5);
  ScratchDirectory scratch;
  const auto file = scratch.path / "f.num";
  for (int round = 0; round < 12; ++round) {
    const bool crowded = round % 2 == 0;  // many points to an interval
    const bool late_nans = round % 3 == 1;
    const std::size_t size = 20000 + random() % 20000;
    const double min_x = round % 3 == 0 ? (round % 4 ? -0.0 : 0.0)
                                        : -static_cast<double>(random() % 50);
    const double max_x = min_x + 1 + static_cast<double>(random() % 1000);
    const double intervals = crowded ? 50 + static_cast<double>(random() % 500)
                                     : static_cast<double>(size) / 2;
    const double width = (max_x - min_x) / intervals;
    std::vector<double> bounds = {min_x};
    for (double lower = min_x, next = 0;
         !take_step(lower, width, max_x, &next).has_value(); lower = next)
      bounds.push_back(next);
    std::vector<Point> points(size);
    points[0].x = min_x;
    points[1].x = max_x;
    for (std::size_t i = 2; i < size; ++i) {
      const double bound = bounds[random() % bounds.size()];
      switch (random() % 4) {
        case 0:
          points[i].x = bound;
          break;
        case 1:
          points[i].x = std::nextafter(bound, -HUGE_VAL);
          break;
        case 2:
          points[i].x = std::nextafter(bound, HUGE_VAL);
          break;
        default:
          points[i].x = min_x + (max_x - min_x) *
                                    static_cast<double>(random() >> 11) *
                                    0x1p-53;
      }
      if (points[i].x == 0.0 && random() % 2)
        points[i].x = -points[i].x;
      points[i].y = random() % 64 == 0 && !late_nans
                        ? std::nan("")
                        : static_cast<double>(random() >> 11) * 0x1p-40;
    }
    std::shuffle(points.begin() + 1, points.end(), random);
    if (late_nans) {
      // Owners add plain numbers until their first NaN comes, here only
      // in the last eighth of the file: quiet and signaling ones, whose
      // payloads tell which one a sum kept.
      for (std::size_t i = size - size / 8; i < size; ++i) {
        if (random() % 16 == 0)
          points[i].y = std::bit_cast<double>(
              (random() % 2 ? 0x7FF8000000000000u : 0xFFF0000000000000u) |
              (random() & 0x7FFFFFFFFFFFu) | 1u);
      }
    }
    SCOPED_TRACE(testing::Message() << "round " << round << " min " << min_x
                                    << " width " << std::hexfloat << width);
    Reference reference = sum_by_steps(points, width, 1 << 22);
    ASSERT_TRUE(reference.usable);
    write_points(file, points);
    RecordReader reader;
    SteppingPlan plan;
    LocatedSample sample;
    ASSERT_NO_FATAL_FAILURE(
        prepare_walk(file, width, 3, &reader, &plan, &sample));
    ASSERT_TRUE(range_is_dense(plan.interval_count, size));
    const IntervalRange all{0, plan.interval_count};
    // Room for the tables but not for a grouping batch.
    const std::size_t tight =
        static_cast<std::size_t>(plan.interval_count) * sizeof(CentroidSums) +
        (std::size_t{1} << 20);
    for (unsigned workers : {1u, 2u, 3u, 8u, 15u}) {
      for (std::size_t window : {kMinWindowRecords, kMaxWindowRecords}) {
        for (std::size_t budget : {std::size_t{1} << 30, tight}) {
          SCOPED_TRACE(testing::Message() << workers << " workers, windows of "
                                          << window << ", budget " << budget);
          ASSERT_EQ(PassStatus::kDone,
                    expect_range_agrees(reader, plan, sample, all, budget,
                                        workers, reference, window));
          if (HasFailure())
            return;
        }
      }
    }
  }
}

// Sparse ranges hold only their occupied intervals: fields crowded into
// few intervals or spread over many of them, with special values, against
// the stepped sums for every worker count, over ranges of the walk, and
// under budgets they exceed.
TEST(IntervalBins, SparseFieldsAgreeForAnyWorkerCountRangeAndBudget) {
  std::mt19937_64 random(0x5BA85E);
  ScratchDirectory scratch;
  const auto file = scratch.path / "f.num";
  int compared = 0;
  int crowded = 0;
  int over_budget = 0;
  for (int round = 0; round < 150; ++round) {
    std::size_t size = 1 + random() % 10000;
    double target = std::ldexp(1.0, 17 + static_cast<int>(random() % 3));
    GeneratedCase c = generate_sparse_case(random, size, target);
    SCOPED_TRACE(c.shape + " round " + std::to_string(round) + " width " +
                 std::to_string(c.width));
    Reference reference = sum_by_steps(c.points, c.width, 1 << 22);
    if (!reference.usable)
      continue;
    write_points(file, c.points);
    RecordReader reader;
    SteppingPlan plan;
    LocatedSample sample;
    ASSERT_NO_FATAL_FAILURE(
        prepare_walk(file, c.width, 3, &reader, &plan, &sample));
    if (plan.interval_count == 0 || range_is_dense(plan.interval_count, size))
      continue;
    std::size_t most = 0;
    for (const auto& [k, sums] : reference.sums)
      most = std::max<std::size_t>(most, sums.members);
    crowded += 2 * most > size;
    const std::uint64_t all = plan.interval_count;
    const std::uint64_t cut = random() % all;
    const IntervalRange part{cut, std::min(all, cut + 1 + random() % all)};
    const std::size_t ample = std::size_t{1} << 30;
    for (auto [workers, range, budget] :
         {std::tuple{1u, IntervalRange{0, all}, ample},
          {2u, IntervalRange{0, all}, ample},
          {3u, part, ample},
          {4u, IntervalRange{0, all}, ample},
          {7u, part, std::size_t{1} << 14},
          {8u, IntervalRange{0, all}, ample},
          {15u, IntervalRange{0, all}, ample},
          {15u, IntervalRange{0, all}, std::size_t{1} << 14}}) {
      SCOPED_TRACE(testing::Message()
                   << workers << " workers, intervals " << range.first << " to "
                   << range.end << ", budget " << budget);
      PassStatus status = expect_range_agrees(reader, plan, sample, range,
                                              budget, workers, reference);
      if (budget < ample && status == PassStatus::kOverBudget) {
        ++over_budget;
        continue;
      }
      ASSERT_EQ(PassStatus::kDone, status);
      if (HasFailure())
        return;
    }
    ++compared;
  }
  EXPECT_GT(compared, 100);
  EXPECT_GT(crowded, 15);      // one interval held most of the points
  EXPECT_GT(over_budget, 10);  // and budgets were exceeded
}

// A summary that keeps every bit of the sums, so that rows made on the
// workers can be checked as the States are.  Its rows are several hundred
// bytes, more than a shard's batch, which a finished shard lets go of
// before it makes its rows: a budget near the most a pass held then has no
// room for some shards' rows.
struct SumsRow {
  std::uint64_t interval;
  std::uint64_t members;
  Extended sum_x;
  Extended sum_y;
  unsigned char ballast[600];
};

struct SumsRows {
  using Row = SumsRow;

  SumsRow row(std::uint64_t k, const CentroidSums& sums) const {
    return {k, sums.members, sums.sum_x, sums.sum_y, {}};
  }
};

// Rows made on the workers that finish the sparse shards, or by the walk
// for the shards whose rows the budget had no room for: each occupied
// interval's row, in order, is the stepped sums', for any worker count and
// budget, down to budgets that leave every shard its table.
TEST(IntervalBins, SparseRowsAgreeWhereverTheyAreMade) {
  std::mt19937_64 random(0x5013E5);
  ScratchDirectory scratch;
  const auto file = scratch.path / "f.num";
  int compared = 0;
  int made_on_workers = 0;  // passes where some shard made its rows
  int made_by_walk = 0;     // passes where some shard kept its table
  for (int round = 0; round < 60; ++round) {
    std::size_t size = 1 + random() % 12000;
    double target = std::ldexp(1.0, 17 + static_cast<int>(random() % 3));
    GeneratedCase c = generate_sparse_case(random, size, target);
    SCOPED_TRACE(c.shape + " round " + std::to_string(round));
    Reference reference = sum_by_steps(c.points, c.width, 1 << 22);
    if (!reference.usable)
      continue;
    write_points(file, c.points);
    RecordReader reader;
    SteppingPlan plan;
    LocatedSample sample;
    ASSERT_NO_FATAL_FAILURE(
        prepare_walk(file, c.width, 3, &reader, &plan, &sample));
    if (plan.interval_count == 0 || range_is_dense(plan.interval_count, size))
      continue;
    const std::size_t ample = std::size_t{1} << 30;
    const std::uint64_t all = plan.interval_count;
    const std::uint64_t cut = random() % all;
    const IntervalRange part{cut, std::min(all, cut + 1 + random() % all)};
    for (auto [workers, range] : {std::pair{1u, IntervalRange{0, all}},
                                  {2u, part},
                                  {3u, IntervalRange{0, all}},
                                  {8u, part},
                                  {15u, IntervalRange{0, all}}}) {
      // An ample budget, then one below the most that pass held,
      // which charged the rows beside the tables at the end: some shards
      // keep their tables then, or the pass is stopped and not compared.
      std::size_t used = 0;
      for (int tight = 0; tight < 2; ++tight) {
        const std::size_t budget =
            tight ? used - used / 8 + random() % (used / 8 + 1) : ample;
        SCOPED_TRACE(testing::Message()
                     << workers << " workers, intervals " << range.first
                     << " to " << range.end << ", budget " << budget);
        IntervalBins<CentroidSums, SumsRows> bins;
        PassStatus status = bins.prepare(range, sample, budget, workers);
        if (status == PassStatus::kDone)
          status = bins.bin(reader, plan, workers);
        used = bins.used_bytes();
        if (status == PassStatus::kOverBudget && tight)
          continue;
        ASSERT_EQ(PassStatus::kDone, status);
        auto expected = reference.sums.lower_bound(range.first);
        bins.visit_rows([&](const SumsRow* rows, std::size_t count) {
          EXPECT_GT(count, 0u);
          for (std::size_t i = 0; i < count; ++i, ++expected) {
            if (expected == reference.sums.end() ||
                expected->first >= range.end ||
                expected->first != rows[i].interval ||
                expected->second.members != rows[i].members ||
                extended_bits(expected->second.sum_x) !=
                    extended_bits(rows[i].sum_x) ||
                extended_bits(expected->second.sum_y) !=
                    extended_bits(rows[i].sum_y)) {
              ADD_FAILURE() << "interval " << rows[i].interval;
              return false;
            }
          }
          return true;
        });
        ASSERT_FALSE(HasFailure());
        EXPECT_TRUE(expected == reference.sums.end() ||
                    expected->first >= range.end)
            << "an occupied interval was left out";
        made_on_workers += bins.shards_with_rows() > 0;
        made_by_walk += bins.shards_with_tables() > 0;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 250);
  EXPECT_GT(made_on_workers, 200);
  EXPECT_GT(made_by_walk, 30);
}

// Sparse fields whose tables do not fit the table bytes, binned range by
// range, each range a pass of its own: the ranges' intervals, one after
// another, are the stepped sums, for every worker count.
TEST(IntervalBins, SparseFieldsInRangesAgreeForEveryWorkerCount) {
  std::mt19937_64 random(0x4A2637);
  ScratchDirectory scratch;
  const auto file = scratch.path / "f.num";
  int compared = 0;
  int several_ranges = 0;
  for (int round = 0; round < 30; ++round) {
    std::size_t size = 2000 + random() % 10000;
    double target = std::ldexp(1.0, 17 + static_cast<int>(random() % 3));
    GeneratedCase c = generate_sparse_case(random, size, target);
    SCOPED_TRACE(c.shape + " round " + std::to_string(round));
    Reference reference = sum_by_steps(c.points, c.width, 1 << 22);
    if (!reference.usable)
      continue;
    write_points(file, c.points);
    RecordReader reader;
    SteppingPlan plan;
    LocatedSample sample;
    ASSERT_NO_FATAL_FAILURE(
        prepare_walk(file, c.width, 3, &reader, &plan, &sample));
    if (plan.interval_count == 0 || range_is_dense(plan.interval_count, size))
      continue;
    for (unsigned workers : {1u, 2u, 3u, 8u, 15u}) {
      // A table of a few hundred intervals, up to a few thousand: a
      // dozen ranges or so, each binned by a pass over the whole field.
      const std::size_t table_bytes =
          IntervalBins<CentroidSums>::kSparseBytes * (400 + random() % 3000);
      SCOPED_TRACE(testing::Message()
                   << workers << " workers, " << table_bytes << " table bytes");
      auto expected = reference.sums.begin();
      int ranges = 0;
      const BinningPasses passes{
          reader, plan, sample, workers, kMaxWindowRecords, table_bytes};
      PassStatus status = bin_in_ranges<CentroidSums>(
          passes, /*keep_y_values=*/false,
          [&](const IntervalBins<CentroidSums>& bins) {
            ++ranges;
            return bins.visit([&](std::uint64_t k, const CentroidSums& got) {
              if (expected == reference.sums.end() || expected->first != k ||
                  expected->second.members != got.members ||
                  extended_bits(expected->second.sum_x) !=
                      extended_bits(got.sum_x) ||
                  extended_bits(expected->second.sum_y) !=
                      extended_bits(got.sum_y)) {
                ADD_FAILURE() << "interval " << k << " of range " << ranges;
                return false;
              }
              ++expected;
              return true;
            });
          });
      ASSERT_EQ(PassStatus::kDone, status);
      ASSERT_FALSE(HasFailure());
      EXPECT_TRUE(expected == reference.sums.end())
          << "an occupied interval was left out";
      several_ranges += ranges > 1;
    }
    ++compared;
  }
  EXPECT_GT(compared, 15);
  EXPECT_GT(several_ranges, 40);  // the budgets cut the walks into ranges
}

// A sparse range's tables hold its occupied intervals, never its points:
// many points in a few intervals take no more table than a few points do.
TEST(IntervalBins, SparseTablesGrowWithTheOccupiedIntervalsNotThePoints) {
  ScratchDirectory scratch;
  const auto file = scratch.path / "f.num";
  std::mt19937_64 random(0xFE11);
  for (std::size_t size : {std::size_t{1000}, std::size_t{400000}}) {
    SCOPED_TRACE(testing::Message() << size << " points");
    std::vector<Point> points(size);
    for (Point& p : points)
      p = {static_cast<double>(random() % 4) * 250.0,
           static_cast<double>(random() % 100)};
    points[0].x = 0;
    points[1].x = 1000;
    write_points(file, points);
    RecordReader reader;
    SteppingPlan plan;
    LocatedSample sample;
    ASSERT_NO_FATAL_FAILURE(
        prepare_walk(file, 1e-9, 4, &reader, &plan, &sample));
    IntervalBins<CentroidSums> bins;
    ASSERT_EQ(PassStatus::kDone, bins.prepare({0, plan.interval_count}, sample,
                                              std::size_t{1} << 30, 8));
    ASSERT_EQ(PassStatus::kDone, bins.bin(reader, plan, 8));
    std::uint64_t members = 0;
    int occupied = 0;
    bins.visit([&](std::uint64_t, const CentroidSums& sums) {
      members += sums.members;
      ++occupied;
      return true;
    });
    EXPECT_EQ(4, occupied);
    EXPECT_EQ(size - 1, members);  // the point at the largest X is left out
    // At most a window's points waiting for each of the four intervals,
    // and the tables themselves.
    EXPECT_LE(bins.used_bytes(), std::size_t{1} << 20);
  }
}

}  // namespace
