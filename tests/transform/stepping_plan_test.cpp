// The closed-form plan against the stepping itself, one step at a time, on
// structured and random walks: every bound, the count, the stop and the
// interval of points at and around every bound must agree bit for bit.

#include "transform/stepping_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "support/test_support.h"
#include "transform/interval_step.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Walk {
  std::vector<double> bounds;  // L_0 .. L_K (or a prefix, when cut)
  bool finished = false;
  SteppingStop stop = SteppingStop::kPassedMax;
};

Walk walk_plainly(double min_x, double max_x, double width, std::size_t cap) {
  Walk walk;
  walk.bounds.push_back(min_x);
  double lower = min_x;
  while (walk.bounds.size() <= cap) {
    double next = 0.0;
    if (std::optional<SteppingStop> stop =
            take_step(lower, width, max_x, &next)) {
      walk.finished = true;
      walk.stop = *stop;
      return walk;
    }
    walk.bounds.push_back(next);
    lower = next;
  }
  return walk;
}

// The interval of x read off the explicit bounds.
std::uint64_t expected_interval(const Walk& walk, double x) {
  if (!(x >= walk.bounds.front()) || !(x < walk.bounds.back()))
    return kNoInterval;
  auto after = std::upper_bound(walk.bounds.begin(), walk.bounds.end(), x);
  return static_cast<std::uint64_t>(after - walk.bounds.begin() - 1);
}

std::string describe(double min_x, double max_x, double width) {
  char text[200];
  std::snprintf(text, sizeof text, "min %a max %a width %a", min_x, max_x,
                width);
  return text;
}

struct Tally {
  long cases = 0;
  long finished = 0;
  long stalled = 0;
  long bounds = 0;
};

// Compares plan and walk; returns false at the first disagreement.
bool agree(double min_x, double max_x, double width, std::size_t cap,
           std::mt19937_64& random, Tally* tally) {
  SteppingPlan plan;
  EXPECT_EQ(0, build_stepping_plan(min_x, max_x, width, &plan))
      << describe(min_x, max_x, width);
  Walk walk = walk_plainly(min_x, max_x, width, cap);
  ++tally->cases;
  const std::size_t steps = walk.bounds.size() - 1;
  if (walk.finished) {
    ++tally->finished;
    tally->stalled += walk.stop == SteppingStop::kStalled;
    if (plan.interval_count != steps || plan.stop != walk.stop ||
        bits_of(plan.final_lower) != bits_of(walk.bounds.back())) {
      ADD_FAILURE() << describe(min_x, max_x, width) << ": K "
                    << plan.interval_count << " vs " << steps << ", final "
                    << std::hexfloat << plan.final_lower << " vs "
                    << walk.bounds.back();
      return false;
    }
  } else if (plan.interval_count < steps) {
    ADD_FAILURE() << describe(min_x, max_x, width) << ": K "
                  << plan.interval_count << " but the walk passed " << steps;
    return false;
  }
  tally->bounds += static_cast<long>(steps);
  Walk known = walk;
  if (!walk.finished)
    known.bounds.pop_back();  // the cut walk's last bound ends nothing yet
  auto check = [&](double x) {
    std::uint64_t want = expected_interval(known, x);
    if (!walk.finished && want == kNoInterval)
      return true;  // beyond the prefix: unknown here
    std::uint64_t got = locate_interval(plan, x);
    if (want != got) {
      ADD_FAILURE() << describe(min_x, max_x, width) << ": x " << std::hexfloat
                    << x << " in " << got << ", expected " << want;
      return false;
    }
    return true;
  };
  // The walk over increasing intervals meets every other bound or so, as
  // the occupied intervals of a field would.
  LowerBoundWalk ordered(plan);
  for (std::size_t k = 0; k < known.bounds.size(); ++k) {
    double bound = known.bounds[k];
    if (bits_of(lower_bound_of(plan, k)) != bits_of(bound)) {
      ADD_FAILURE() << describe(min_x, max_x, width) << ": L_" << k << " "
                    << std::hexfloat << lower_bound_of(plan, k) << " vs "
                    << bound;
      return false;
    }
    if (random() % 2 == 0 && bits_of(ordered.at(k)) != bits_of(bound)) {
      ADD_FAILURE() << describe(min_x, max_x, width) << ": walked L_" << k
                    << " " << std::hexfloat << ordered.at(k) << " vs " << bound;
      return false;
    }
    if (!check(bound) || !check(std::nextafter(bound, -kInf)) ||
        !check(std::nextafter(bound, kInf)))
      return false;
  }
  // Random points between the bounds of the walk, uniform in value and
  // uniform over bit patterns between the ends.
  double low = known.bounds.front();
  double high = std::max(known.bounds.back(), max_x);
  for (int i = 0; i < 12; ++i) {
    double t = static_cast<double>(random() >> 11) * 0x1p-53;
    double x = low + t * (high - low);
    if (!check(x))
      return false;
  }
  if (low > 0 || high < 0) {
    // Every binade between the ends is as likely as any other.
    std::uint64_t a = bits_of(std::min(std::fabs(low), std::fabs(high)));
    std::uint64_t b = bits_of(std::max(std::fabs(low), std::fabs(high)));
    for (int i = 0; i < 12; ++i) {
      double x = std::bit_cast<double>(a + random() % (b - a + 1));
      if (!check(low < 0 ? -x : x))
        return false;
    }
  }
  for (double x : {max_x, -0.0, 0.0, kInf, -kInf, kNaN}) {
    if (!check(x))
      return false;
  }
  return true;
}

double random_unit(std::mt19937_64& random) {
  return static_cast<double>(random() >> 11) * 0x1p-53;
}

double ulp_of(double x) {
  double magnitude = std::fabs(x);
  return std::nextafter(magnitude, kInf) - magnitude;
}

// Widths built from a start's ulp: k ulps plus a fraction that lands on
// the cases the double rounding treats specially.
double structured_width(double start, std::mt19937_64& random) {
  int shift = static_cast<int>(random() % 5) - 2;  // neighbouring binades
  double unit = std::ldexp(ulp_of(start), shift);
  if (unit == 0.0 || !std::isfinite(unit))
    unit = std::numeric_limits<double>::denorm_min();
  double whole = static_cast<double>(random() % 8);
  double spacing = unit * 0x1p-11;  // one extended spacing in a normal binade
  double tiny = unit * std::ldexp(1.0, -12 - static_cast<int>(random() % 16));
  double fraction = 0;
  switch (random() % 11) {
    case 0:
      fraction = 0;
      break;
    case 1:
      fraction = unit / 2;
      break;
    case 2:
      fraction = unit / 2 + spacing / 2;
      break;
    case 3:
      fraction = unit / 2 - spacing / 2;
      break;
    case 4:
      fraction = unit / 2 + spacing;
      break;
    case 5:
      fraction = unit / 2 + tiny;
      break;
    case 6:
      fraction = unit / 2 - tiny;
      break;
    case 7:
      fraction = static_cast<double>(random() % 2048) * spacing;
      break;
    case 8:
      fraction = unit - spacing;
      break;
    case 9:
      fraction = random_unit(random) * unit;
      break;
    default:
      fraction = static_cast<double>(random() % 2048) * spacing + spacing / 2 +
                 ((random() & 1) != 0 ? tiny : -tiny);
      break;
  }
  double width = whole * unit + fraction;
  return width > 0 ? width : unit;
}

double random_power_of_two(std::mt19937_64& random, int low, int high) {
  int exponent =
      low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1));
  double value = std::ldexp(1.0, exponent);
  return (random() & 1) != 0 ? -value : value;
}

// Moves x by a few ulps either way.
double nudge(double x, std::mt19937_64& random) {
  int steps = static_cast<int>(random() % 7) - 3;
  for (; steps > 0; --steps)
    x = std::nextafter(x, kInf);
  for (; steps < 0; ++steps)
    x = std::nextafter(x, -kInf);
  return x;
}

struct Case {
  double min_x;
  double max_x;
  double width;
};

// One generated case; |cap| is the intervals the walk should roughly need.
Case generate(std::mt19937_64& random, double cap) {
  double target = 1 + random_unit(random) * cap;
  switch (random() % 8) {
    case 0: {  // generic start, width relative to it
      double start = (random_unit(random) - 0.5) *
                     std::ldexp(1.0, static_cast<int>(random() % 80) - 40);
      double width =
          std::fabs(start) * std::ldexp(1.0, -static_cast<int>(random() % 40)) +
          std::numeric_limits<double>::denorm_min();
      return {start, start + width * target, width};
    }
    case 1: {  // around powers of two, structured widths
      double start = nudge(random_power_of_two(random, -1070, 1020), random);
      double width = structured_width(start, random);
      return {start, nudge(start + width * target, random), width};
    }
    case 2: {  // across zero, deep into the finer binades
      double reach = std::ldexp(1.0, static_cast<int>(random() % 60) - 30);
      double width = reach * 2 / target;
      return {-reach * random_unit(random), reach * random_unit(random) + width,
              width};
    }
    case 3: {  // subnormals and the normal boundary
      double unit = std::numeric_limits<double>::denorm_min();
      double start = static_cast<double>(random() % (1ULL << 53)) * unit *
                     ((random() & 1) != 0 ? -1 : 1);
      if (random() % 2 == 0)
        start =
            nudge(std::ldexp(1.0, -1022) * ((random() & 1) ? -1 : 1), random);
      double width = static_cast<double>(1 + random() % (1ULL << 40)) * unit;
      if (random() % 2 == 0)
        width = structured_width(start, random);
      return {start, start + width * target, width};
    }
    case 4: {  // the maximum on, or next to, a reachable bound
      double start = nudge(random_power_of_two(random, -60, 60), random);
      double width = structured_width(start, random);
      Walk walk = walk_plainly(start, kInf, width,
                               1 + random() % static_cast<unsigned>(cap));
      return {start, nudge(walk.bounds.back(), random), width};
    }
    case 5: {  // widths of about the range or more
      double start = (random_unit(random) - 0.5) * 1e6;
      double range = random_unit(random) * 1e3;
      return {start, start + range, range * (0.25 + 4 * random_unit(random))};
    }
    case 6: {  // widths around the stall threshold of the walk's end
      double start = nudge(random_power_of_two(random, -30, 30), random);
      double end = start + std::fabs(start) * 4 * random_unit(random);
      double width = ulp_of(end) *
                     std::ldexp(1.0, -9 - static_cast<int>(random() % 5)) *
                     (1 + (random_unit(random) - 0.5) * 0.01);
      width = std::max(width, ulp_of(start) * (0.5 + random_unit(random)));
      return {start, end, width};
    }
    default: {  // exact ulp multiples
      double start = nudge(random_power_of_two(random, -100, 100), random);
      double width = ulp_of(start) * static_cast<double>(1 + random() % 64);
      return {start, start + width * target, width};
    }
  }
}

TEST(SteppingPlan, AgreesWithTheStepsOnGeneratedWalks) {
  std::mt19937_64 random(0x7E1A7A17);
  Tally tally;
  constexpr std::size_t kCap = 2000;
  for (int i = 0; i < 30000; ++i) {
    Case c = generate(random, kCap);
    if (!std::isfinite(c.min_x) || !std::isfinite(c.max_x) ||
        !std::isfinite(c.width))
      continue;
    if (!agree(c.min_x, c.max_x, c.width, kCap, random, &tally))
      break;
  }
  std::printf("%ld cases, %ld finished, %ld stalled, %ld bounds\n", tally.cases,
              tally.finished, tally.stalled, tally.bounds);
  EXPECT_GT(tally.finished, tally.cases / 2);
  EXPECT_GT(tally.stalled, tally.cases / 50);
}

TEST(SteppingPlan, SpecialCases) {
  const double max = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();

  struct {
    const char* why;
    double min_x, max_x, width;
  } const cases[] = {
      {"zero width stalls at once", 1, 2, 0.0},
      {"negative zero width", -0.0, 1, -0.0},
      {"infinite width steps nothing", 0, 1, kInf},
      {"NaN width steps nothing", 0, 1, kNaN},
      {"NaN bounds", kNaN, kNaN, 0.5},
      {"min equals max", 3, 3, 0.5},
      {"below half an ulp", 1, 2, 1e-17},
      {"double rounding stall", 1, 2, 0x1p-53 + 0x1p-80},
      {"stall after one ulp steps", 1 - 4 * 0x1p-53, 1.25, 0x1p-53},
      {"double rounding then stall at 2", 1.75, 4.5, 0x1.0008p-52},
      {"tenths from zero", 0, 1, 0.1},
      {"tenths across zero", -1, 1, 0.1},
      {"from the most negative", -max, max, max / 4},
      {"top binade", max / 2, max, std::ldexp(1.0, 1000)},
      {"subnormal to normal", 0, 0x1p-1020, tiny * 997},
      {"across zero in subnormals", -0x1p-1060, 0x1p-1060, tiny * 3},
      {"from the least negative", -tiny, tiny * 8, tiny},
      {"from negative zero", -0.0, 1, 0.125},
  };

  std::mt19937_64 random(1);
  Tally tally;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    agree(c.min_x, c.max_x, c.width, 2000000, random, &tally);
  }
}

// Walks far too long to step: the plan must still be short and consistent,
// and its early bounds must match the steps.
TEST(SteppingPlan, AstronomicalWalksStayShortAndChainExactly) {
  struct {
    double min_x, max_x, width;
    std::uint64_t intervals;  // 0 when not pinned down
  } const cases[] = {
      {0, 1e6, 1e-9, 982311517994540},  // not (max - min) / width
      {0, 1e3, 1e-9, 1000009097660},
      {-1e6, 1e6, 1e-9, 1964623035989080},
      {0.5, 1.5, 0x1p-53, 1ULL << 52},  // stalls at 1 after 2^52 intervals
      {0, 1, 1e-300, 0},                // stalls near 1e-284
  };

  std::mt19937_64 random(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.min_x, c.max_x, c.width));
    SteppingPlan plan;
    ASSERT_EQ(0, build_stepping_plan(c.min_x, c.max_x, c.width, &plan));
    EXPECT_LT(plan.entries.size(), 1000u);
    if (c.intervals != 0) {
      EXPECT_EQ(c.intervals, plan.interval_count);
    }
    Tally tally;
    agree(c.min_x, c.max_x, c.width, 3000, random, &tally);
    // Each entry ends where the next starts, and indices follow.
    for (std::size_t i = 0; i + 1 < plan.entries.size(); ++i) {
      const SteppingEntry& entry = plan.entries[i];
      EXPECT_EQ(entry.first + entry.count, plan.entries[i + 1].first);
      EXPECT_EQ(bits_of(lower_bound_of(plan, entry.first + entry.count)),
                bits_of(plan.entries[i + 1].start));
      // Restart the steps a little before the end of every entry.
      std::uint64_t from =
          entry.first + entry.count - std::min<std::uint64_t>(entry.count, 3);
      double lower = lower_bound_of(plan, from);
      for (std::uint64_t k = from; k < from + 6 && k < plan.interval_count;
           ++k) {
        double next = 0;
        ASSERT_EQ(std::nullopt, take_step(lower, c.width, c.max_x, &next));
        ASSERT_EQ(bits_of(next), bits_of(lower_bound_of(plan, k + 1))) << k;
        ASSERT_EQ(k, locate_interval(plan, lower));
        lower = next;
      }
    }
    double next = 0;
    EXPECT_EQ(std::optional(plan.stop),
              take_step(plan.final_lower, c.width, c.max_x, &next));
    // Sorted random points map to non-decreasing intervals that hold them.
    std::vector<double> points;
    for (int i = 0; i < 2000; ++i)
      points.push_back(c.min_x +
                       random_unit(random) * (plan.final_lower - c.min_x));
    std::sort(points.begin(), points.end());
    std::uint64_t previous = 0;
    for (double x : points) {
      std::uint64_t k = locate_interval(plan, x);
      if (k == kNoInterval)
        continue;
      ASSERT_GE(k, previous);
      ASSERT_LE(lower_bound_of(plan, k), x);
      ASSERT_LT(x, lower_bound_of(plan, k + 1));
      previous = k;
    }
  }
}

// The lookup's first guess for every bucket, against its definition taken
// bucket by bucket: the last entry that starts at or below the bucket's
// lowest value, with the buckets cut by the top bits of the ordered key.
bool guesses_agree(double min_x, double max_x, double width) {
  SteppingPlan plan;
  if (build_stepping_plan(min_x, max_x, width, &plan) != 0 ||
      plan.entries.empty())
    return true;
  const std::uint64_t asked_from =
      ordered_key(min_x == 0.0 ? -0.0 : min_x) >> (64 - kGuessBits);
  const std::uint64_t asked_to =
      ordered_key(plan.final_lower) >> (64 - kGuessBits);
  if (plan.first_bucket != asked_from ||
      plan.first_guess.size() != asked_to - asked_from + 1) {
    ADD_FAILURE() << describe(min_x, max_x, width) << ": buckets from "
                  << plan.first_bucket << ", " << plan.first_guess.size();
    return false;
  }
  std::uint32_t entry = 0;
  for (std::size_t i = 0; i < plan.first_guess.size(); ++i) {
    const std::uint64_t key = (asked_from + i) << (64 - kGuessBits);
    const double lowest = std::bit_cast<double>(
        (key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key);
    while (entry + 1 < plan.entries.size() &&
           plan.entries[entry + 1].start <= lowest)
      ++entry;
    if (plan.first_guess[i] != entry) {
      ADD_FAILURE() << describe(min_x, max_x, width) << ": bucket "
                    << asked_from + i << " (lowest " << std::hexfloat << lowest
                    << ") guesses " << plan.first_guess[i] << ", expected "
                    << entry;
      return false;
    }
  }
  return true;
}

TEST(SteppingPlan, GuessTableIsTheLastEntryAtOrBelowEachBucket) {
  const double max = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();

  struct {
    double min_x, max_x, width;
  } const cases[] = {
      {-max, max, max / 4},            // every bucket of both signs
      {-1, 1, 0.1},                    // across zero, a stretch per binade
      {0, 1, 0.1},                     // from +0, whose bucket -0 shares
      {-0.0, 1, 0.125},                // from -0
      {-tiny, tiny * 8, tiny},         // subnormals around zero
      {1, 2, 0x1p-53 + 0x1p-80},       // a stall: one entry
      {0x1p-1022, 0x1p-1000, 1e-305},  // many binades, steps in each
  };

  for (const auto& c : cases)
    EXPECT_TRUE(guesses_agree(c.min_x, c.max_x, c.width))
        << describe(c.min_x, c.max_x, c.width);
  std::mt19937_64 random(0x9E55);
  for (int i = 0; i < 4000; ++i) {
    Case c = generate(random, 2000);
    if (std::isfinite(c.min_x) && std::isfinite(c.max_x) &&
        std::isfinite(c.width) && !guesses_agree(c.min_x, c.max_x, c.width))
      break;
  }
}

TEST(SteppingPlan, NegativeWidthsAreLeftToThePlainSteps) {
  SteppingPlan plan;
  EXPECT_EQ(-1, build_stepping_plan(0, 1, -0.5, &plan));
}

}  // namespace
