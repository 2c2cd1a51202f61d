// The one-pass sums against the obvious path: the bounds stepped one by
// one, each point's interval found by binary search over them, and sums
// added in file order.  Every interval's sums must agree bit for bit, for
// any number of workers, in the dense and in the sparse table.

#include "transform/interval_sums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "support/field_generators.h"
#include "support/test_support.h"
#include "transform/field_scans.h"
#include "transform/interval_step.h"

namespace {

// The 80 bits of an extended value; the rest of its storage is padding.
std::string extended_bits(Extended value) {
  char bytes[10];
  std::memcpy(bytes, &value, sizeof bytes);
  return std::string(bytes, sizeof bytes);
}

struct Reference {
  bool usable = false;
  std::map<std::uint64_t, OccupiedInterval> sums;
};

Reference sum_by_steps(const std::vector<double>& xs,
                       const std::vector<double>& ys, double width,
                       std::size_t cap) {
  Reference reference;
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
  for (std::size_t i = 0; i < xs.size(); ++i) {
    double x = xs[i];
    if (!(x >= bounds.front()) || !(x < bounds.back()))
      continue;
    auto k = static_cast<std::uint64_t>(
        std::upper_bound(bounds.begin(), bounds.end(), x) - bounds.begin() - 1);
    auto [it, added] =
        reference.sums.try_emplace(k, OccupiedInterval{k, 0.0L, 0.0L, 0});
    accumulate(&it->second.sum_x, x);
    accumulate(&it->second.sum_y, ys[i]);
    ++it->second.members;
  }
  return reference;
}

TEST(SumPointsByInterval, AgreesWithSteppedBoundsForAnyWorkerCount) {
  std::mt19937_64 random(0x5EED0001);
  int compared = 0;
  int sparse = 0;
  for (int round = 0; round < 400; ++round) {
    std::size_t size = 1 + random() % 3000;
    double target = std::ldexp(1.0, static_cast<int>(random() % 21));
    GeneratedCase c = generate_case(random, size, target);
    SCOPED_TRACE(c.shape + " width " + std::to_string(c.width));
    std::vector<double> xs;
    std::vector<double> ys;
    for (const Point& p : c.points) {
      xs.push_back(p.x);
      ys.push_back(p.y);
    }
    Reference reference = sum_by_steps(xs, ys, c.width, 1 << 21);
    if (!reference.usable)
      continue;
    double min_x = 0;
    double max_x = 0;
    find_x_bounds(&min_x, &max_x, xs.data(), static_cast<long>(xs.size()));
    SteppingPlan plan;
    ASSERT_EQ(0, build_stepping_plan(min_x, max_x, c.width, &plan));
    sparse +=
        !sums_in_dense_table(plan.interval_count, static_cast<long>(xs.size()));
    PointField field{xs.data(), ys.data(), static_cast<long>(xs.size())};
    // Short rounds put many rounds and every worker's slice into one
    // small field.
    for (auto [workers, round_points] : {std::pair{1u, kPointsPerWorkerRound},
                                         {2u, std::size_t{1}},
                                         {2u, std::size_t{37}},
                                         {7u, std::size_t{5}},
                                         {7u, std::size_t{200}}}) {
      SCOPED_TRACE(testing::Message()
                   << workers << " workers, rounds of " << round_points);
      OccupiedIntervals parts;
      sum_points_by_interval(field, plan, workers, &parts, round_points);
      std::vector<OccupiedInterval> occupied;
      for (const auto& part : parts)
        occupied.insert(occupied.end(), part.begin(), part.end());
      ASSERT_EQ(reference.sums.size(), occupied.size());
      auto expected = reference.sums.begin();
      for (const OccupiedInterval& got : occupied) {
        const OccupiedInterval& want = (expected++)->second;
        ASSERT_EQ(want.index, got.index);
        ASSERT_EQ(want.members, got.members);
        ASSERT_EQ(extended_bits(want.sum_x), extended_bits(got.sum_x));
        ASSERT_EQ(extended_bits(want.sum_y), extended_bits(got.sum_y));
      }
    }
    ++compared;
  }
  EXPECT_GT(compared, 300);
  EXPECT_GT(sparse, 20);  // the sparse table was exercised too
}

}  // namespace
