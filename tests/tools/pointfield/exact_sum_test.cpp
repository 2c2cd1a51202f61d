// The exact sum's means against the slow reference, bit for bit, on
// generated values of every magnitude and sign, and on the cases where an
// extended sum loses what the exact one keeps.

#include "exact_sum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/exact_mean_reference.h"

namespace {

double word_as_double(std::uint64_t word) {
  return std::bit_cast<double>(word);
}

double exact_mean(const std::vector<double>& values) {
  ExactSum sum;
  for (double value : values)
    sum.add(value);
  return sum.mean(values.size());
}

std::string hex(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%a", value);
  return text;
}

// A finite double from raw bits in one of the families the sum must get
// right: anything at all, huge, near 1, tiny, subnormal.
double draw(std::mt19937_64& random, int family) {
  for (;;) {
    std::uint64_t word = random();
    switch (family) {
      case 1:  // exponents near the top
        word = (word & 0x800FFFFFFFFFFFFF) |
               (std::uint64_t{0x7F0 + word % 15} << 52);
        break;
      case 2:  // exponents near 0
        word = (word & 0x800FFFFFFFFFFFFF) |
               (std::uint64_t{0x3F0 + (word >> 52) % 32} << 52);
        break;
      case 3:  // the lowest normal exponents
        word =
            (word & 0x800FFFFFFFFFFFFF) | (std::uint64_t{1 + word % 8} << 52);
        break;
      case 4:  // subnormals
        word &= 0x800FFFFFFFFFFFFF;
        break;
      default:
        break;
    }
    double value = word_as_double(word);
    if (std::isfinite(value))
      return value;
  }
}

// Values that cancel: each drawn value and, often, its negation, with a
// few smaller values in between, so that the sum is far below the terms.
std::vector<double> cancelling(std::mt19937_64& random, std::size_t count) {
  std::vector<double> values;
  while (values.size() < count) {
    double value = draw(random, static_cast<int>(random() % 5));
    values.push_back(value);
    if (random() % 3 != 0 && values.size() < count)
      values.push_back(-value);
  }
  std::shuffle(values.begin(), values.end(), random);
  return values;
}

TEST(ExactSum, MeansAreTheReferencesOnGeneratedValues) {
  std::mt19937_64 random(20261228);
  int cases = 0;
  int subnormal_means = 0;
  int cancelled = 0;
  for (int i = 0; i < 6000; ++i) {
    const std::size_t count =
        i % 50 == 0 ? 2000 + random() % 3000 : 1 + random() % 40;
    std::vector<double> values;
    const int mix = static_cast<int>(random() % 8);
    if (mix == 7) {
      values = cancelling(random, count);
      ++cancelled;
    } else {
      for (std::size_t j = 0; j < count; ++j)
        values.push_back(
            draw(random, mix < 5 ? mix : static_cast<int>(random() % 5)));
    }
    const double expected = reference_exact_mean(values);
    const double got = exact_mean(values);
    ++cases;
    subnormal_means += std::fpclassify(expected) == FP_SUBNORMAL;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(expected),
              std::bit_cast<std::uint64_t>(got))
        << "case " << i << ", " << count << " values from " << hex(values[0])
        << ": expected " << hex(expected) << ", got " << hex(got);
  }
  // The cases this test exists for must have happened.
  EXPECT_GT(subnormal_means, 200);
  EXPECT_GT(cancelled, 500);
}

TEST(ExactSum, Cases) {
  const double inf = std::numeric_limits<double>::infinity();
  const double largest = std::numeric_limits<double>::max();
  const double least = word_as_double(1);

  struct Case {
    const char* name;
    std::vector<double> values;
    std::uint64_t bits;
  };

  const Case cases[] = {
      // The extended sum of 1e20 + 1 loses the 1.
      {"1e20, 1, -1e20", {1e20, 1, -1e20}, 0x3FD5555555555555},
      {"the largest double twice: no overflow",
       {largest, largest},
       0x7FEFFFFFFFFFFFFF},
      {"the largest double and its negation", {largest, -largest}, 0},
      // 0.1, 0.2 and 0.3 sum to 0.6000000000000000055...: a third of it.
      {"0.1, 0.2, 0.3", {0.1, 0.2, 0.3}, std::bit_cast<std::uint64_t>(0.2)},
      {"-0 alone: an exact 0 is +0", {-0.0}, 0},
      {"half the least subnormal: a tie, to even 0", {least, 0.0}, 0},
      {"a third of the least subnormal, negative: -0",
       {-least, 0.0, 0.0},
       0x8000000000000000},
      {"one and a half least subnormals: a tie, to even 2",
       {3 * least, 0.0},
       2},
      // 1 + 2^-53 lies halfway between 1 and its successor.
      {"a tie between 1 and its successor",
       {1.0, 1.0 + 0x1p-52},
       0x3FF0000000000000},
      {"three quarters of the way to 1's successor",
       {1.0, 1.0, 1.0 + 0x1p-52, 1.0 + 0x1p-51},
       0x3FF0000000000001},
      {"+inf", {1.0, inf}, 0x7FF0000000000000},
      {"-inf", {-inf, 1.0, -inf}, 0xFFF0000000000000},
      {"both infinities: the canonical NaN", {inf, -inf}, 0x7FF8000000000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bits, std::bit_cast<std::uint64_t>(exact_mean(c.values)))
        << hex(exact_mean(c.values));
    EXPECT_EQ(c.bits,
              std::bit_cast<std::uint64_t>(reference_exact_mean(c.values)))
        << hex(reference_exact_mean(c.values));
  }
}

}  // namespace
