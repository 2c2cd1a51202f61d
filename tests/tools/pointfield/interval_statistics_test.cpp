// The statistics bin defines on top of velmarit's sums: the exact midpoint,
// the median's order, Welford's deviation and the NaN rules.

#include "interval_statistics.h"

#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// Comparing bit patterns instead of values tells -0 from +0 and lets a NaN match a NaN, neither of
// which == on doubles does.
std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// Results are compared by their bits, so a NaN with another sign or payload than this one fails
// the cases that expect it.
const double kNaN = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});
const double kInf = HUGE_VAL;

struct MidpointCase {
  const char* name;
  double a;
  double b;
  double expected;
};

const MidpointCase kMidpointCases[] = {
    {"plain", 1.0, 2.0, 1.5},
    {"zeros of both signs give +0", -0.0, 0.0, 0.0},
    {"two negative zeros stay -0", -0.0, -0.0, -0.0},
    {"the smallest subnormal and 0 tie to even", 0x1p-1074, 0.0, 0.0},
    {"two smallest subnormals", 0x1p-1074, 0x1p-1074, 0x1p-1074},
    {"subnormals average exactly", 0x1p-1074, 0x3p-1074, 0x2p-1074},
    {"the largest doubles do not overflow", 0x1.fffffffffffffp1023,
     0x1.fffffffffffffp1023, 0x1.fffffffffffffp1023},
    {"opposite extremes", -0x1.fffffffffffffp1023, 0x1.fffffffffffffp1023, 0.0},
    // The halves' extended sum is exactly half-way between two doubles,
    // and the bit it lost says to round up: a double rounding would give
    // 0.5.
    {"a tie that only the lost bits break", 1.0, 0x1.0000000000001p-53,
     0x1.0000000000001p-1},
    {"the same from below", -1.0, -0x1.0000000000001p-53,
     -0x1.0000000000001p-1},
    {"infinities of one sign", kInf, kInf, kInf},
    {"infinities of both signs have no midpoint", -kInf, kInf, kNaN},
};

TEST(Midpoint, Cases) {
  for (const MidpointCase& c : kMidpointCases) {
    SCOPED_TRACE(c.name);
    double got = midpoint(c.a, c.b);
    EXPECT_EQ(bits(c.expected), bits(got))
        << std::hexfloat << c.expected << " != " << got;
    // Swapping the operands must not change a single bit, so each row of the table covers both
    // orders.
    EXPECT_EQ(bits(got), bits(midpoint(c.b, c.a)));
  }
}

#if defined(__SIZEOF_FLOAT128__)
// With exponents at most 59 apart the halves' sum is exact in binary128,
// and its conversion to double is one correct rounding: a plain oracle.
TEST(Midpoint, AgreesWithAnExactSumOnRandomPairs) {
  // The fixed seed draws the same pairs on every run, so a failure can be repeated.
  std::mt19937_64 random(20261222);
  int ties_met = 0;
  for (int i = 0; i < 400000; ++i) {
    std::uint64_t word_a = random();
    std::uint64_t word_b = random();
    // Keep b's exponent near a's, and make every eighth pair share most
    // bits so that the sums land on ties.
    std::uint64_t exponent_a = (word_a >> 52) & 0x7FF;
    // An all-ones exponent is an infinity or a NaN; the table above covers infinities, and this
    // test needs finite values.
    if (exponent_a == 0x7FF)
      continue;
    // At the largest spread, 59, the bits of both numbers span 59 + 53 = 112 places, and a carry
    // makes 113, just what binary128 holds. When the spread would take the exponent below 0, b
    // gets a's own: exponent 10 with spread 20 leaves b at 10.
    std::uint64_t spread = random() % 60;
    std::uint64_t exponent_b =
        exponent_a >= spread ? exponent_a - spread : exponent_a;
    // The mask keeps b's sign and its 52 fraction bits and clears the 11 exponent bits for the new
    // value.
    word_b = (word_b & 0x800FFFFFFFFFFFFFULL) | (exponent_b << 52);
    if (i % 8 == 0)
      word_b = (word_b & ~0xFFFULL) | (word_a & 0xFFE);
    double a = std::bit_cast<double>(word_a);
    double b = std::bit_cast<double>(word_b);
    // Halving before adding loses nothing here, even for subnormal doubles, because binary128's
    // exponent range is far wider.
    __float128 exact =
        static_cast<__float128>(a) / 2 + static_cast<__float128>(b) / 2;
    double expected = static_cast<double>(exact);
    // This sum is rounded to Extended and then again to double, so it can miss the oracle's single
    // rounding; the loop counts how often it does.
    double naive =
        static_cast<double>(static_cast<Extended>(a) * Extended(0.5) +
                            static_cast<Extended>(b) * Extended(0.5));
    ties_met += bits(naive) != bits(expected);
    double got = midpoint(a, b);
    ASSERT_EQ(bits(expected), bits(got))
        << std::hexfloat << "a " << a << " b " << b << " expected " << expected
        << " got " << got;
  }
  // The pairs exist for the ties the extended sum alone gets wrong.
  EXPECT_GT(ties_met, 0);
}
#endif

// The points get x = 1, 2, 3 and so on in file order, so the first x is 1 and the last equals the
// number of values.
FullState state_of(const std::vector<double>& ys) {
  FullState state;
  double x = 0.0;
  for (double y : ys)
    state.add(x += 1.0, y);
  return state;
}

struct StatisticsCase {
  const char* name;
  std::vector<double> ys;  // in file order
  double min;
  double max;
  double median;
  // Sample deviation, with n - 1 as divisor: 5, 1, 3 have mean 3 and squared deviations 4 + 4 + 0
  // = 8, and 8 / 2 = 4 has the root 2. A single point leaves no divisor, hence NaN.
  double std;
};

// In the row with large offsets the mean is 1e9 + 10 and the deviations are -6, -3, 3 and 6; their
// squares sum to 90, and 90 / 3 gives the 30 under the root.
const StatisticsCase kStatisticsCases[] = {
    {"one point", {2.5}, 2.5, 2.5, 2.5, kNaN},
    {"all equal", {3, 3, 3, 3}, 3, 3, 3, 0.0},
    {"odd count", {5, 1, 3}, 1, 5, 3, 2.0},
    {"even count: the midpoint of the middle two",
     {4, 1, 3, 2},
     1,
     4,
     2.5,
     0x1.4a7e9cb8a3491p+0},  // sqrt(5/3)
    {"ties in the middle", {2, 1, 2, 3}, 1, 3, 2, 0x1.a20bd700c2c3ep-1},
    {"NaN Y values are left out",
     {kNaN, 1, kNaN, 3},
     1,
     3,
     2,
     0x1.6a09e667f3bcdp+0},  // sqrt(2)
    {"only NaN Y values", {kNaN, kNaN}, kNaN, kNaN, kNaN, kNaN},
    {"-0 is below +0, whichever comes first", {0.0, -0.0}, -0.0, 0.0, 0.0, 0.0},
    {"the same the other way round", {-0.0, 0.0}, -0.0, 0.0, 0.0, 0.0},
    {"the middle of -0, -0, +0 is -0", {0.0, -0.0, -0.0}, -0.0, 0.0, -0.0, 0.0},
    {"an infinity makes std NaN", {1, kInf}, 1, kInf, kInf, kNaN},
    {"large offsets keep a small spread (Welford)",
     {1e9 + 4, 1e9 + 7, 1e9 + 13, 1e9 + 16},
     1e9 + 4,
     1e9 + 16,
     1e9 + 10,
     0x1.5e8add236a58fp+2},  // sqrt(30)
};

TEST(IntervalStatistics, KnownByHand) {
  for (const StatisticsCase& c : kStatisticsCases) {
    SCOPED_TRACE(c.name);
    FullState state = state_of(c.ys);
    EXPECT_EQ(bits(c.min), bits(min_of(state)));
    EXPECT_EQ(bits(c.max), bits(max_of(state)));
    EXPECT_EQ(bits(c.std), bits(sample_std_of(state)))
        << std::hexfloat << sample_std_of(state);
    // The values stay in file order, so median_of has to cope with unsorted input; NaNs are
    // dropped before it is called.
    std::vector<double> values;
    for (double y : c.ys)
      if (!std::isnan(y))
        values.push_back(y);
    // With nothing left after the NaNs are dropped, no_value() stands in, and it must have the
    // very bits of kNaN.
    double median =
        values.empty() ? no_value() : median_of(values.data(), values.size());
    EXPECT_EQ(bits(c.median), bits(median)) << std::hexfloat << median;
    // Points whose Y is NaN still count as members and still set the first and last x: NaN, 1,
    // NaN, 3 gives 4 members and x from 1 to 4, though min, max, median and deviation use two
    // values.
    EXPECT_EQ(c.ys.size(), state.sums.members);
    EXPECT_EQ(1.0, state.first.x);
    EXPECT_EQ(static_cast<double>(c.ys.size()), state.last.x);
  }
}

TEST(IntervalStatistics, ParsesListsAndNamesColumns) {
  std::vector<Statistic> chosen;
  std::string error;
  ASSERT_TRUE(parse_statistics("count,mean,median,lower", &chosen, &error));
  EXPECT_EQ((std::vector<std::string>{"count", "mean_x", "mean_y", "median_y",
                                      "lower"}),
            column_names(chosen));
  // The median is taken from the kept Y values, beside the cheap state.
  EXPECT_FALSE(needs_full_state(chosen));
  EXPECT_TRUE(needs_y_values(chosen));
  // The vector still holds the earlier list with its median, so needs_y_values is false below only
  // if parsing replaces the old choice instead of adding to it.
  ASSERT_TRUE(parse_statistics("mean,count,upper", &chosen, &error));
  EXPECT_FALSE(needs_full_state(chosen));
  EXPECT_FALSE(needs_y_values(chosen));
  ASSERT_TRUE(parse_statistics("std,median", &chosen, &error));
  EXPECT_TRUE(needs_full_state(chosen));

  struct Refused {
    const char* list;
    const char* said;
  };

  const Refused refused[] = {
      {"", "a statistic is missing"},
      {"mean,", "a statistic is missing"},
      {"mean,,count", "a statistic is missing"},
      {"avg", "unknown statistic 'avg'"},
      {"count,count", "'count' is chosen twice"},
  };
  for (const Refused& list : refused) {
    SCOPED_TRACE(list.list);
    // Cleared so that a message left by the previous row cannot satisfy the search below.
    error.clear();
    EXPECT_FALSE(parse_statistics(list.list, &chosen, &error));
    EXPECT_NE(error.find(list.said), std::string::npos) << error;
  }
}

}  // namespace
