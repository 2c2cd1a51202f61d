/*
 * Random fields go through both the plain scan and the parallel search at several worker counts,
 * and the two minima and maxima must match as bit patterns, since == would equate -0.0 with 0.0
 * and fail on equal NaNs.
 */
#include "transform/parallel_bounds.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "support/test_support.h"
#include "transform/field_scans.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Large fields, so that every worker gets a slice, with the values that
// make the bounds delicate placed anywhere.
TEST(FindXBoundsInParallel, AgreesWithTheScanBitForBit) {
  std::mt19937_64 random(0xB0);
  const double specials[] = {kNaN, -0.0, 0.0, kInf, -kInf, 1e-310, -1e-310};
  for (int round = 0; round < 60; ++round) {
    // At least one element, because the modulo by the size and xs[0] below need it.
    std::vector<double> xs(1 + random() % 700000);
    bool zero_heavy = round % 3 == 0;
    for (double& x : xs) {
      // The shift leaves 53 bits, so the other fields span -1024 up to just under 7168.
      x = zero_heavy ? static_cast<double>(random() % 3) - 1.0
                     : static_cast<double>(random() >> 11) * 0x1p-40 - 1024;
      if (zero_heavy && x == 0.0 && random() % 2 == 0)
        x = -0.0;
    }
    for (int j = static_cast<int>(random() % 5); j > 0; --j)
      xs[random() % xs.size()] = specials[random() % std::size(specials)];
    // Placed after the random specials so none overwrites it: rounds 0, 14, 28 start with NaN,
    // rounds 7, 21, 35 with -0.0.
    if (round % 7 == 0)
      xs[0] = round % 14 == 0 ? kNaN : -0.0;
    double want_min = 0;
    double want_max = 0;
    find_x_bounds(&want_min, &want_max, xs.data(),
                  static_cast<long>(xs.size()));
    for (unsigned workers : {1u, 2u, 7u, 15u}) {
      // Starts at 1 where the scan's results start at 0, so bounds left unwritten by both cannot
      // match.
      double got_min = 1;
      double got_max = 1;
      find_x_bounds_in_parallel(&got_min, &got_max, xs.data(),
                                static_cast<long>(xs.size()), workers);
      ASSERT_EQ(bits_of(want_min), bits_of(got_min))
          << "round " << round << " workers " << workers;
      ASSERT_EQ(bits_of(want_max), bits_of(got_max))
          << "round " << round << " workers " << workers;
    }
  }
}

}  // namespace
