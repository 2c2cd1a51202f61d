// The shard layout's group lookup against its definition: the last group
// whose start is at or below the index, found by std::upper_bound.

#include "transform/point_routing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

TEST(ShardLayout, GroupOfIsTheLastGroupStartingAtOrBelowTheIndex) {
  std::mt19937_64 random(0x62000F);
  for (int round = 0; round < 300; ++round) {
    // Starts rise from 0 as a sparse range's do, some groups one interval
    // long, the others up to 2^44, over any number of groups.
    ShardLayout layout;
    layout.group_starts = {0};
    const std::size_t groups = 1 + random() % (round % 3 ? 40 : 5000);
    while (layout.group_starts.size() < groups)
      layout.group_starts.push_back(
          layout.group_starts.back() + 1 +
          (random() % 2 ? 0 : random() >> (20 + random() % 44)));
    // Every start and its neighbours, the last index there is, and others
    // anywhere.
    std::vector<std::uint64_t> indices = {~std::uint64_t{0}};
    for (std::uint64_t start : layout.group_starts)
      indices.insert(indices.end(), {start, start + 1, start - 1});
    for (int i = 0; i < 200; ++i)
      indices.push_back(random() % (layout.group_starts.back() + 2));
    for (std::uint64_t index : indices) {
      const auto want = static_cast<std::uint64_t>(
          std::upper_bound(layout.group_starts.begin(),
                           layout.group_starts.end(), index) -
          layout.group_starts.begin() - 1);
      ASSERT_EQ(want, layout.group_of(index))
          << "index " << index << " of " << groups << " groups, round "
          << round;
    }
  }
}

}  // namespace
