// The shard layout's group lookup against its definition: the last group
// whose start is at or below the index, found by std::upper_bound; and the
// window a field is routed in, at the edges of its sizes.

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

struct WindowCase {
  const char* name;
  RecordIndex records;
  unsigned workers;
  std::size_t most;
  std::size_t window;
};

// 15 workers have a ring of 128 slots, one worker a ring of 8.
constexpr WindowCase kWindowCases[] = {
    {"fewer records than the smallest window", 100, 4, kMaxWindowRecords, 100},
    {"a quarter of each worker's share", 50000, 15, kMaxWindowRecords,
     kMinWindowRecords},
    {"a million points", 1000000, 15, kMaxWindowRecords, kUsualWindowRecords},
    {"ten million points", 10000000, 15, kMaxWindowRecords,
     kUsualWindowRecords},
    {"one record short of 32 rings of larger windows", 33554431, 15,
     kMaxWindowRecords, kUsualWindowRecords},
    {"32 rings of larger windows", 33554432, 15, kMaxWindowRecords,
     kMaxWindowRecords},
    {"a 2 GiB field", 134217727, 15, kMaxWindowRecords, kMaxWindowRecords},
    {"a 2 GiB field, usual windows at most", 134217727, 15, kUsualWindowRecords,
     kUsualWindowRecords},
    {"a 2 GiB field, smaller windows at most", 134217727, 15, 2048, 2048},
    {"a 2 GiB field, a most below the smallest", 134217727, 15, 1,
     kMinWindowRecords},
    {"a 2 GiB field, a most above the largest", 134217727, 15,
     std::size_t{1} << 20, kMaxWindowRecords},
    {"one worker's ring, a record short", 2097151, 1, kMaxWindowRecords,
     kUsualWindowRecords},
    {"one worker's ring", 2097152, 1, kMaxWindowRecords, kMaxWindowRecords},
    {"no workers asked for are one", 2097152, 0, kMaxWindowRecords,
     kMaxWindowRecords},
};

TEST(RoutingWindowRecords, GrowOnlyForFieldsOfManyRings) {
  for (const WindowCase& c : kWindowCases) {
    EXPECT_EQ(c.window, routing_window_records(c.records, c.workers, c.most))
        << c.name;
  }
}

}  // namespace
