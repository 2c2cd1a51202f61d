// The sample's sort against std::sort: keys of every width a plan's
// intervals can have, with and without repeats, in any number.

#include "transform/located_sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

TEST(SortIntervals, GivesWhatStdSortGivesForKeysOfAnyWidth) {
  std::mt19937_64 random(0x50E7);
  for (std::size_t count : {0u, 1u, 2u, 3u, 255u, 256u, 257u, 16384u}) {
    for (int bits = 0; bits <= 64; bits += bits < 16 ? 1 : 8) {
      // Few distinct keys repeat many times; the full width repeats few.
      for (bool repeated : {false, true}) {
        SCOPED_TRACE(testing::Message() << count << " keys of " << bits
                                        << " bits, repeated " << repeated);
        const std::uint64_t mask =
            bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
        std::vector<std::uint64_t> keys(count);
        for (std::uint64_t& key : keys)
          key = (repeated ? random() % 5 * (mask / 4) : random()) & mask;
        if (count > 2 && bits > 0)
          keys[count / 2] = mask;  // the largest sets the bytes sorted
        std::vector<std::uint64_t> expected = keys;
        std::sort(expected.begin(), expected.end());
        sort_intervals(&keys);
        ASSERT_EQ(expected, keys);
      }
    }
  }
}

}  // namespace
