// The router's owner lookup against the exact locate: for generated walks
// and owners, owner_of(x) must name the owner whose intervals hold
// locate_interval(plan, x), or none, and the owner's own locate, of one
// point or of a window's share, must give that interval, for X at and
// around every owner's lower bound, every entry start and every guess
// bucket's edge, at -0 and +0, among the subnormals, and anywhere in the
// walk's range.

#include "transform/interval_owners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// The owner by definition: the interval located exactly, then the owner
// whose starts hold it.
unsigned expected_owner(const SteppingPlan& plan, IntervalRange range,
                        const IntervalOwners& owners, double x) {
  const std::uint64_t k = locate_interval(plan, x);
  if (k == kNoInterval || k < range.first || k >= range.end)
    return IntervalOwners::kNoOwner;
  const auto after = std::upper_bound(owners.starts.begin(),
                                      owners.starts.end(), k - range.first);
  return static_cast<unsigned>(after - owners.starts.begin() - 1);
}

double random_double_between(std::mt19937_64& random, double low, double high) {
  if (random() % 2 == 0) {
    // Uniform over the bit patterns between the two, so that every binade
    // is reached.
    const auto a = static_cast<std::int64_t>(ordered_key(low) >> 1);
    const auto b = static_cast<std::int64_t>(ordered_key(high) >> 1);
    const auto key =
        static_cast<std::uint64_t>(
            a + static_cast<std::int64_t>(
                    random() % static_cast<std::uint64_t>(b - a + 1)))
        << 1;
    const std::uint64_t sign = std::uint64_t{1} << 63;
    return std::bit_cast<double>((key & sign) != 0 ? key & ~sign : ~key);
  }
  const double unit = static_cast<double>(random() >> 11) * 0x1p-53;
  return low + (high - low) * unit;
}

// Owners from random cuts of the range: single intervals, crowds of
// owners inside one guess bucket, and as many owners as the router has.
std::vector<std::uint64_t> random_starts(std::mt19937_64& random,
                                         std::uint64_t size) {
  std::vector<std::uint64_t> starts = {0};
  const std::uint64_t wanted = 1 + random() % kMostOwners;
  const bool crowded = random() % 3 == 0;
  const std::uint64_t crowd_at = random() % size;
  for (std::uint64_t o = 1; o < wanted; ++o) {
    std::uint64_t start =
        crowded ? crowd_at + random() % std::min<std::uint64_t>(size, 64)
                : random() % size;
    if (start > 0 && start < size)
      starts.push_back(start);
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  starts.push_back(size);
  return starts;
}

struct Walk {
  double min_x;
  double max_x;
  double width;
};

std::string describe(const Walk& walk) {
  char text[200];
  std::snprintf(text, sizeof text, "min %a max %a width %a", walk.min_x,
                walk.max_x, walk.width);
  return text;
}

struct Tally {
  long walks = 0;
  long crowded_buckets = 0;  // a bucket whose guess lies below its owners
  long zero_crossings = 0;
  long subnormal = 0;
  long owners_in_two_entries = 0;  // located from their own first entry
};

// Checks owner_of against the exact owner over |x|, and its neighbours.
void expect_agrees_around(const SteppingPlan& plan, IntervalRange range,
                          const IntervalOwners& owners, double x,
                          const Walk& walk) {
  for (double probe : {x, std::nextafter(x, -kInf), std::nextafter(x, kInf)}) {
    const unsigned want = expected_owner(plan, range, owners, probe);
    if (want != IntervalOwners::kNoOwner) {
      // The guess table covers the bucket (-0 passes x >= +0 but orders
      // below it); a read outside it would be undefined.
      const std::uint64_t bucket =
          (ordered_key(probe) >> (64 - kOwnerGuessBits)) - owners.first_bucket;
      ASSERT_LT(bucket, owners.guess.size())
          << describe(walk) << " x " << std::hexfloat << probe;
    }
    const unsigned got = owners.owner_of(probe);
    ASSERT_EQ(want, got) << describe(walk) << " x " << std::hexfloat << probe
                         << " range " << std::dec << range.first << ".."
                         << range.end;
    if (got != IntervalOwners::kNoOwner) {
      ASSERT_EQ(locate_interval(plan, probe),
                locate_in_owner(plan, owners, got, probe))
          << describe(walk) << " x " << std::hexfloat << probe << " owner "
          << std::dec << got;
    }
  }
}

void check_walk(const Walk& walk, std::mt19937_64& random, Tally* tally) {
  SteppingPlan plan;
  ASSERT_EQ(0, build_stepping_plan(walk.min_x, walk.max_x, walk.width, &plan))
      << describe(walk);
  if (plan.interval_count == 0)
    return;
  ++tally->walks;
  const std::uint64_t all = plan.interval_count;
  const std::uint64_t first = random() % 2 == 0 ? 0 : random() % all;
  const std::uint64_t end =
      random() % 2 == 0 ? all : first + 1 + random() % (all - first);
  const IntervalRange range{first, end};
  IntervalOwners owners;
  owners.starts = random_starts(random, end - first);
  place_owners(plan, range, &owners);
  tally->zero_crossings += owners.low < 0 && owners.high > 0;
  for (unsigned o = 0; o < owners.count(); ++o)
    tally->owners_in_two_entries +=
        owners.last_entry[o] == owners.first_entry[o] + 1;
  tally->subnormal +=
      std::fabs(owners.low) < 0x1p-1022 || std::fabs(owners.high) < 0x1p-1022;
  for (std::size_t b = 0; b < owners.guess.size(); ++b) {
    const unsigned guess = owners.guess[b];
    if (guess + 2 < owners.count() &&
        (ordered_key(owners.lows[guess + 2]) >> (64 - kOwnerGuessBits)) ==
            owners.first_bucket + b) {
      ++tally->crowded_buckets;
      break;
    }
  }
  std::vector<double> probes = {0.0,         -0.0,       owners.low,
                                owners.high, plan.min_x, plan.final_lower,
                                0x1p-1074,   -0x1p-1074, 0x1p-1022,
                                -0x1p-1022,  kInf,       -kInf,
                                std::nan("")};
  for (double low : owners.lows)
    probes.push_back(low);
  for (double start : plan.starts)
    probes.push_back(start);
  // The edges of the guess buckets, where one guess hands over to the next.
  for (unsigned o = 0; o < owners.count(); ++o) {
    const std::uint64_t key =
        ordered_key(owners.lows[o]) &
        ~((std::uint64_t{1} << (64 - kOwnerGuessBits)) - 1);
    const std::uint64_t sign = std::uint64_t{1} << 63;
    probes.push_back(
        std::bit_cast<double>((key & sign) != 0 ? key & ~sign : ~key));
  }
  for (int i = 0; i < 200; ++i)
    probes.push_back(random_double_between(random, owners.low, owners.high));
  for (double x : probes) {
    ASSERT_NO_FATAL_FAILURE(expect_agrees_around(plan, range, owners, x, walk));
  }
  // The owner's locate of a whole window's share, its entry held over the
  // points, against the exact locate of each point.
  std::vector<std::vector<OwnedPoint>> shares(owners.count());
  for (double x : probes) {
    for (double probe :
         {x, std::nextafter(x, -kInf), std::nextafter(x, kInf)}) {
      if (unsigned o = owners.owner_of(probe); o != IntervalOwners::kNoOwner)
        shares[o].push_back({probe, 0.0});
    }
  }
  for (unsigned o = 0; o < owners.count(); ++o) {
    const std::uint64_t owner_first = range.first + owners.starts[o];
    std::vector<std::uint32_t> slots(shares[o].size());
    locate_all_in_owner(plan, owners, o, owner_first, shares[o].data(),
                        shares[o].size(), slots.data());
    for (std::size_t i = 0; i < shares[o].size(); ++i) {
      ASSERT_EQ(locate_interval(plan, shares[o][i].x) - owner_first, slots[i])
          << describe(walk) << " x " << std::hexfloat << shares[o][i].x
          << " owner " << std::dec << o;
    }
  }
}

double power_of_two(std::mt19937_64& random, int low, int high) {
  return std::ldexp(
      1.0,
      low + static_cast<int>(random() % static_cast<unsigned>(high - low + 1)));
}

TEST(IntervalOwners, OwnerOfAgreesWithTheExactLocate) {
  std::mt19937_64 random(0x0E1E5);
  Tally tally;
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    Walk walk{};
    switch (round % 5) {
      case 0: {  // a dense field's walk, as the workloads have
        walk.min_x = static_cast<double>(random() % 1000) * 0.001;
        walk.max_x = walk.min_x + power_of_two(random, 0, 14);
        walk.width = (walk.max_x - walk.min_x) /
                     static_cast<double>(1 + random() % 100000);
        break;
      }
      case 1: {  // across zero
        walk.min_x = -power_of_two(random, -20, 10) *
                     (1 + static_cast<double>(random() % 7));
        walk.max_x = power_of_two(random, -20, 10);
        walk.width = (walk.max_x - walk.min_x) /
                     static_cast<double>(1 + random() % 50000);
        break;
      }
      case 2: {  // among the subnormals and across 2^-1022
        walk.min_x = (random() % 2 ? -1.0 : 1.0) *
                     static_cast<double>(random() % 5000) * 0x1p-1074;
        walk.max_x =
            std::fabs(walk.min_x) + power_of_two(random, -1074 + 12, -1018);
        walk.width = (walk.max_x - walk.min_x) /
                     static_cast<double>(1 + random() % 20000);
        break;
      }
      case 3: {  // from -0 or +0, over many binades
        walk.min_x = random() % 2 ? -0.0 : 0.0;
        walk.max_x = power_of_two(random, -30, 30);
        walk.width = walk.max_x / static_cast<double>(1 + random() % 80000);
        break;
      }
      default: {  // a width of a few ulps at a power of two
        const double at = power_of_two(random, -10, 20);
        walk.min_x = at - at * 0x1p-40 * static_cast<double>(random() % 9);
        walk.max_x = at + at * 0x1p-40 * static_cast<double>(random() % 9000);
        walk.width = at * 0x1p-52 * static_cast<double>(1 + random() % 64);
        break;
      }
    }
    ASSERT_NO_FATAL_FAILURE(check_walk(walk, random, &tally));
  }
  // The cases the lookup exists for were met.
  EXPECT_GT(tally.walks, 2000);
  EXPECT_GT(tally.crowded_buckets, 100);
  EXPECT_GT(tally.zero_crossings, 200);
  EXPECT_GT(tally.subnormal, 200);
  EXPECT_GT(tally.owners_in_two_entries, 300);
}

// Equal shares of the sample: owners of many points get few intervals, and
// a sample crowded into one interval gives one owner there.
TEST(IntervalOwners, StartsCutTheSampleIntoEqualShares) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> sample;  // located, sorted
    IntervalRange range;
    unsigned wanted;
    std::vector<std::uint64_t> starts;
  };

  const Case cases[] = {
      {"even sample, four owners",
       {0, 1, 2, 3, 4, 5, 6, 7},
       {0, 8},
       4,
       {0, 2, 4, 6, 8}},
      {"points crowd the top: owners there are narrow",
       {0, 90, 91, 92, 93, 94, 95, 96},
       {0, 100},
       4,
       {0, 91, 93, 95, 100}},
      {"one interval holds every point: its owner, and one of the rest",
       {5, 5, 5, 5},
       {0, 10},
       3,
       {0, 5, 10}},
      {"the range cuts the sample, counted from its first",
       {0, 10, 20, 30, 40, 50},
       {20, 60},
       2,
       {0, 20, 40}},
      {"no sample in the range", {0, 1}, {10, 20}, 8, {0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocatedSample sample;
    sample.intervals = c.sample;
    EXPECT_EQ(c.starts, owner_starts(c.range, sample, c.wanted));
  }
  // More owners wanted than the router numbers: as many as it does.
  LocatedSample wide;
  for (std::uint64_t k = 0; k < 1000; ++k)
    wide.intervals.push_back(k);
  EXPECT_EQ(kMostOwners + 1, owner_starts({0, 1000}, wide, 1000).size());
}

}  // namespace
