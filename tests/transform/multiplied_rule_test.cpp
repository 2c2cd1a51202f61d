// The multiplied rule's plan against the rule written out: every x's
// interval is floor((x - origin) / width) in double, the first member of
// each interval is where that quotient reaches it, and the plan counts the
// intervals below that of the largest X.

#include "transform/multiplied_rule.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>

#include "transform/stepping_plan.h"

namespace {

double rule_quotient(double origin, double width, double x) {
  return std::floor((x - origin) / width);
}

double word_as_double(std::uint64_t word) {
  return std::bit_cast<double>(word);
}

// A finite double from raw bits, with an exponent near |scale| most of the
// time and anywhere some of the time, so that huge, tiny and subnormal
// values all come.
double draw(std::mt19937_64& random, int scale) {
  const std::uint64_t word = random();
  if (word % 8 == 0) {
    double any = word_as_double(random());
    return std::isfinite(any) ? any : 1.0;
  }
  const int exponent = scale + static_cast<int>((word >> 8) % 21) - 10;
  const double magnitude =
      std::ldexp(1.0 + static_cast<double>(random() >> 12) * 0x1p-52, exponent);
  return (word >> 4) % 2 ? -magnitude : magnitude;
}

struct Counts {
  int planned = 0;
  int refused = 0;
  int empty = 0;
};

// Checks the plan of (origin, max_x, width) against the rule.
void expect_plan_follows_rule(std::mt19937_64& random, double origin,
                              double max_x, double width, Counts* counts) {
  SteppingPlan plan;
  const double last = rule_quotient(origin, width, max_x);
  if (!(last < 0x1p53)) {
    EXPECT_EQ(-1, build_multiplied_plan(origin, max_x, width, &plan));
    ++counts->refused;
    return;
  }
  ASSERT_EQ(0, build_multiplied_plan(origin, max_x, width, &plan));
  ASSERT_TRUE(plan.multiplied.has_value());
  if (!(last >= 0)) {
    EXPECT_EQ(0u, plan.interval_count);
    EXPECT_EQ(kNoInterval, locate_interval(plan, max_x));
    ++counts->empty;
    return;
  }
  ++counts->planned;
  const auto intervals = static_cast<std::uint64_t>(last);
  EXPECT_EQ(intervals, plan.interval_count);
  // Each first member is in its interval or above, the double below it
  // under it.
  for (std::uint64_t k : {std::uint64_t{0}, intervals / 2, intervals}) {
    const double first = first_member(*plan.multiplied, k);
    const double before = std::nextafter(first, -HUGE_VAL);
    EXPECT_GE(rule_quotient(origin, width, first), static_cast<double>(k))
        << std::hexfloat << first;
    EXPECT_LT(rule_quotient(origin, width, before), static_cast<double>(k))
        << std::hexfloat << before;
  }
  // With the last stretch kept, every x from the origin's interval up to
  // max_x is located where the rule puts it.
  keep_last_multiplied_stretch(&plan, max_x);
  EXPECT_EQ(intervals + 1, plan.interval_count);
  for (int i = 0; i < 32; ++i) {
    double x = 0.0;
    switch (i % 4) {
      case 0:
        x = origin +
            (max_x - origin) * (static_cast<double>(random() >> 11) * 0x1p-53);
        break;
      case 1:
        x = std::fma(static_cast<double>(random() % (intervals + 1)), width,
                     origin);
        break;
      case 2:
        x = std::nextafter(
            first_member(*plan.multiplied, random() % (intervals + 1)),
            (random() % 2) ? HUGE_VAL : -HUGE_VAL);
        break;
      default:
        x = draw(random, std::ilogb(max_x == 0 ? 1.0 : max_x));
        break;
    }
    if (!(x <= max_x))
      continue;
    const double q = rule_quotient(origin, width, x);
    const std::uint64_t expected =
        q >= 0 ? static_cast<std::uint64_t>(q) : kNoInterval;
    EXPECT_EQ(expected, locate_interval(plan, x))
        << std::hexfloat << "x " << x << " origin " << origin << " width "
        << width << " max " << max_x;
  }
  EXPECT_EQ(kNoInterval, locate_interval(plan, std::nan("")));
  EXPECT_EQ(kNoInterval,
            locate_interval(plan, std::nextafter(max_x, HUGE_VAL)));
}

TEST(MultipliedRule, PlansFollowTheRuleOnGeneratedBounds) {
  std::mt19937_64 random(20261227);
  Counts counts;
  for (int i = 0; i < 20000; ++i) {
    const int scale = static_cast<int>(random() % 2000) - 1000;
    double origin = draw(random, scale);
    double max_x = draw(random, scale);
    if (random() % 4 == 0)
      max_x = -max_x;  // opposite signs
    if (max_x < origin && random() % 4 != 0)
      std::swap(origin, max_x);
    // Widths from far below the range to above it.
    const double span = std::fabs(max_x - origin);
    double width = std::fabs(draw(
        random, std::isfinite(span) && span > 0 ? std::ilogb(span) - 8 : 0));
    if (!(width > 0) || !std::isfinite(width))
      continue;
    SCOPED_TRACE(testing::Message() << std::hexfloat << "origin " << origin
                                    << " max " << max_x << " width " << width);
    expect_plan_follows_rule(random, origin, max_x, width, &counts);
    if (testing::Test::HasFailure())
      break;
  }
  // The cases this test exists for must have happened.
  EXPECT_GT(counts.planned, 5000);
  EXPECT_GT(counts.refused, 100);
  EXPECT_GT(counts.empty, 100);
}

TEST(MultipliedRule, Cases) {
  struct Case {
    const char* name;
    double origin;
    double max_x;
    double width;
    int status;
    std::uint64_t intervals;
    double min_x;  // the first member of interval 0
  };

  const double tiny = word_as_double(1);
  const Case cases[] = {
      // -0 - 0 is -0, in interval 0, and -0 orders below +0.
      {"nothing rounds", 0, 2, 0.5, 0, 4, -0.0},
      // 2 / 0.1 rounds to 20: the largest X opens interval 20.
      {"the double nearest 0.1", 0, 2, 0.1, 0, 20, -0.0},
      // 1.2 / 0.1 is 11.999999999999998: 1.2 is in interval 11.
      {"1.2 below its reported bound", 0, 1.2, 0.1, 0, 11, -0.0},
      // A difference below the origin whose quotient rounds to -0 is in
      // interval 0: the first member lies below the origin.
      {"a quotient rounding to -0", 0, 1e300, 1e300, 0, 1,
       -0x1.7e43c8800759cp-79},
      // 1 - 2^-1074 rounds to 1.
      {"the least subnormal as the origin", tiny, 1, 1, 0, 1, tiny},
      {"the largest X below the origin", 1, 0.5, 1, 0, 0, 1},
      {"2^53 intervals", 0, 0x1p53, 1, -1, 0, 0},
      {"2^53 - 1 intervals", 0, 0x1p53 - 1, 1, 0, (std::uint64_t{1} << 53) - 1,
       -0.0},
      {"a quotient that overflows", -1e308, 1e308, 1e-10, -1, 0, 0},
      {"a zero width", 0, 1, 0, -1, 0, 0},
      {"an infinite width", 0, 1, HUGE_VAL, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SteppingPlan plan;
    ASSERT_EQ(c.status,
              build_multiplied_plan(c.origin, c.max_x, c.width, &plan));
    if (c.status != 0)
      continue;
    EXPECT_EQ(c.intervals, plan.interval_count);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(c.min_x),
              std::bit_cast<std::uint64_t>(plan.min_x))
        << std::hexfloat << plan.min_x;
  }
}

TEST(MultipliedRule, ReportedBoundsRoundOnce) {
  const MultipliedRule rule{0.1, 0.4};
  // 0.1 + 3 * 0.4 with two roundings is 1.3000000000000003, with one 1.3.
  volatile double three = 3;
  EXPECT_EQ(1.3000000000000003, 0.1 + three * 0.4);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(1.3),
            std::bit_cast<std::uint64_t>(multiplied_bound(rule, 3)));
}

}  // namespace
