/*
 * Runs two table-driven tests over small in-memory arrays, one for find_x_bounds and one for
 * interval_centroid. Each row holds its inputs and the exact result, and a loop calls the function
 * and compares doubles by their bits, so the sign of a zero and the payload of a NaN count too.
 * The rows share no state, so their order does not matter.
 */
#include "transform/field_scans.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "support/test_support.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Built from bits because the quiet bit must stay clear; the payload 0x51 lets a row tell which
// NaN survived.
const double kSignalingNaN = std::bit_cast<double>(0x7FF0000000000051ULL);

// Both bounds start at the first value and move only on a strict comparison. An equal zero
// therefore never replaces an earlier one, and a leading NaN, for which each comparison is false,
// stays to the end.
TEST(FindXBounds, StrictComparisonsFromTheFirstValue) {
  struct {
    std::vector<double> xs;
    std::uint64_t min_bits;
    std::uint64_t max_bits;
  } const cases[] = {
      {{2.0}, bits_of(2.0), bits_of(2.0)},
      {{3, -1, 7, -1, 7}, bits_of(-1.0), bits_of(7.0)},
      {{0.0, -0.0}, bits_of(0.0), bits_of(0.0)},  // the first of equals
      {{-0.0, 0.0}, bits_of(-0.0), bits_of(-0.0)},
      {{1.0, kNaN, 0.5, 3.0}, bits_of(0.5), bits_of(3.0)},  // later NaN skipped
      {{kNaN, 1.0, 2.0}, bits_of(kNaN), bits_of(kNaN)},     // first NaN stays
      {{1.0, -kInf, kInf}, bits_of(-kInf), bits_of(kInf)},
  };

  for (const auto& c : cases) {
    testing::Message row;
    for (double x : c.xs)
      row << std::hexfloat << x << " ";
    SCOPED_TRACE(row);
    // No row contains 9, so a bound left unwritten fails the comparison.
    double min_x = 9.0;
    double max_x = 9.0;
    find_x_bounds(&min_x, &max_x, c.xs.data(), static_cast<long>(c.xs.size()));
    EXPECT_EQ(c.min_bits, bits_of(min_x));
    EXPECT_EQ(c.max_bits, bits_of(max_x));
  }
}

struct CentroidCase {
  const char* why;
  double lower;
  double upper;
  std::vector<double> xs;
  std::vector<double> ys;
  // 1 when at least one point has lower <= x < upper, otherwise 0.
  int result;
  double mean_x;  // compared bit for bit; 99 means "left untouched"
  double mean_y;
};

// In the tiny-terms row, double additions would round 1 + 2^-53 back to 1 twice. The extended sum
// keeps 1 + 2^-52, and a third of that rounds to 0x1.5555555555557p-2, two units above the double
// nearest 1/3.
const CentroidCase kCentroidCases[] = {
    {"lower included, upper excluded",
     1,
     2,
     {1, 2, 1.5},
     {10, 20, 30},
     1,
     1.25,
     20},
    {"empty when lower equals upper", 1, 1, {1}, {1}, 0, 99, 99},
    {"empty when lower exceeds upper", 2, 1, {1.5}, {1}, 0, 99, 99},
    {"extended sum, forward", 0, 1, {0.1, 0.2, 0.3}, {0, 0, 0}, 1, 0.2, 0},
    {"extended sum, reverse", 0, 1, {0.3, 0.2, 0.1}, {0, 0, 0}, 1, 0.2, 0},
    {"extended sum keeps tiny terms",
     0,
     2,
     {1, 0x1p-53, 0x1p-53},
     {0, 0, 0},
     1,
     0x1.5555555555557p-2,
     0},
    {"negative zeros average to +0",
     -1,
     1,
     {-0.0, -0.0},
     {-0.0, -0.0},
     1,
     0.0,
     0.0},
    {"NaN Y spoils only the Y mean",
     0,
     1,
     {0.5, 0.25},
     {kNaN, 1},
     1,
     0.375,
     kNaN},
    {"NaN X is never a member", 0, 1, {kNaN, 0.5}, {7, 3}, 1, 0.5, 3},
    {"NaN bound admits nothing", kNaN, 1, {0.5}, {3}, 0, 99, 99},
    {"Y takes no part in the test", 0, 1, {0.5, 2}, {kInf, 0}, 1, 0.5, kInf},
    // Of several NaNs the first stays, a signaling one quieted; the x87
    // would otherwise pick by instruction form.
    {"first NaN wins",
     0,
     1,
     {0.25, 0.5, 0.75},
     {kSignalingNaN, 1, -kNaN},
     1,
     0.5,
     std::bit_cast<double>(0x7FF8000000000051ULL)},
    {"first NaN wins, other order",
     0,
     1,
     {0.25, 0.5},
     {-kNaN, kSignalingNaN},
     1,
     0.375,
     -kNaN},
    {"infinities cancel into the default NaN",
     0,
     1,
     {0.25, 0.5},
     {kInf, -kInf},
     1,
     0.375,
     -kNaN},
};

TEST(IntervalCentroid, Cases) {
  for (const CentroidCase& c : kCentroidCases) {
    SCOPED_TRACE(c.why);
    double mean_x = 99;
    double mean_y = 99;
    int result =
        interval_centroid(c.lower, c.upper, &mean_x, &mean_y, c.xs.data(),
                          c.ys.data(), static_cast<long>(c.xs.size()));
    EXPECT_EQ(c.result, result);
    // Plain equality would fail on an expected NaN and would accept -0 for +0.
    EXPECT_EQ(bits_of(c.mean_x), bits_of(mean_x)) << std::hexfloat << mean_x;
    EXPECT_EQ(bits_of(c.mean_y), bits_of(mean_y)) << std::hexfloat << mean_y;
  }
}

}  // namespace
