// One shard's sparse table against the plain sums: generated streams of
// points handed over window by window, every interval's sums added in
// arrival order from empty.  Each occupied interval's count and sums must
// agree bit for bit, in increasing order; a budget too small ends the
// stream with kOverBudget and never holds more than it allows.

#include "transform/sparse_shard_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "transform/centroid_sums.h"

namespace {

using Table = SparseShardTable<CentroidSums>;

// The 80 bits of an extended value in hexadecimal, in storage order.
std::string extended_bits(Extended value) {
  unsigned char bytes[10];
  std::memcpy(bytes, &value, sizeof bytes);
  std::string text;
  for (unsigned char byte : bytes) {
    text += "0123456789abcdef"[byte >> 4];
    text += "0123456789abcdef"[byte & 15];
  }
  return text;
}

double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// Coordinates that test how a sum starts and how NaNs settle: signed
// zeros, infinities, quiet and signaling NaNs with payloads of either
// sign, subnormals, and ordinary values of many magnitudes.
double coordinate(std::mt19937_64& random) {
  switch (random() % 24) {
    case 0:
      return 0.0;
    case 1:
      return -0.0;
    case 2:
      return std::numeric_limits<double>::infinity();
    case 3:
      return -std::numeric_limits<double>::infinity();
    case 4:
      return std::numeric_limits<double>::quiet_NaN();
    case 5:  // signaling, quieted by the first sum it reaches
      return from_bits(0x7FF0000000000001 + (random() >> 14));
    case 6:  // negative, with a payload
      return from_bits(0xFFF8000000000000 | (random() >> 13));
    case 7:
      return from_bits(random() >> 12);  // subnormal or zero
    default:
      return (static_cast<double>(random() >> 11) * 0x1p-53 - 0.5) *
             std::ldexp(1.0, static_cast<int>(random() % 60) - 30);
  }
}

struct Stream {
  std::vector<RoutedPoint> points;
  // The window sizes the points come in, cycled.
  std::vector<std::size_t> windows;
};

// Intervals spread over a range far wider than the stream.
std::uint64_t anywhere(std::mt19937_64& random) { return random() >> 14; }

void push(Stream* stream, std::mt19937_64& random, std::uint64_t index) {
  stream->points.push_back({index, coordinate(random), coordinate(random)});
}

// Every point in an interval of its own, as in a field whose width is far
// below its points' spacing.
Stream single_points(std::mt19937_64& random, std::size_t size) {
  Stream stream;
  for (std::size_t i = 0; i < size; ++i)
    push(&stream, random, anywhere(random));
  return stream;
}

// Most intervals hold one point, a few hold several, some taken again
// long after their first point was merged.
Stream mixed(std::mt19937_64& random, std::size_t size) {
  Stream stream;
  std::vector<std::uint64_t> seen;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint64_t index = anywhere(random);
    if (!seen.empty() && random() % 4 == 0)
      index = seen[random() % seen.size()];
    seen.push_back(index);
    push(&stream, random, index);
  }
  return stream;
}

// One interval takes most points, in runs and one by one, among single
// points: it is added at once while it stays hot.
Stream one_crowded(std::mt19937_64& random, std::size_t size) {
  Stream stream;
  const std::uint64_t crowded = anywhere(random);
  while (stream.points.size() < size) {
    if (random() % 5 == 0) {
      push(&stream, random, anywhere(random));
      continue;
    }
    for (std::uint64_t run = 1 + random() % 40; run > 0; --run)
      push(&stream, random, crowded);
  }
  return stream;
}

// Far more busy intervals than hot slots, interleaved, so that slots are
// taken over and their intervals' points wait again.
Stream many_busy(std::mt19937_64& random, std::size_t size) {
  Stream stream;
  std::vector<std::uint64_t> busy(40 + random() % 200);
  for (std::uint64_t& index : busy)
    index = anywhere(random);
  while (stream.points.size() < size) {
    const std::uint64_t index =
        random() % 8 == 0 ? anywhere(random)
                          : busy[random() % (1 + random() % busy.size())];
    for (std::uint64_t run = 1 + random() % 3; run > 0; --run)
      push(&stream, random, index);
  }
  return stream;
}

// Runs of one point repeated (the same X and Y), crossing windows, and
// neighbouring intervals.
Stream repeated(std::mt19937_64& random, std::size_t size) {
  Stream stream;
  const std::uint64_t base = anywhere(random);
  while (stream.points.size() < size) {
    RoutedPoint point{base + random() % 64, coordinate(random),
                      coordinate(random)};
    stream.points.insert(stream.points.end(), 1 + random() % 300, point);
  }
  return stream;
}

// Every interval's first point has signed zeros or NaNs for coordinates:
// a sum starts at +0, so -0 alone sums to +0, and the first NaN to reach
// a sum, quieted, is the one it keeps.
Stream special_first_points(std::mt19937_64& random, std::size_t size) {
  Stream stream;
  const double firsts[] = {-0.0,
                           0.0,
                           from_bits(0x7FF0000000000001),
                           from_bits(0xFFF0000000000002),
                           from_bits(0x7FF8000000000003),
                           std::numeric_limits<double>::infinity()};
  std::vector<std::uint64_t> seen;
  for (std::size_t i = 0; i < size; ++i) {
    if (seen.empty() || random() % 3 == 0) {
      const std::uint64_t index = anywhere(random);
      seen.push_back(index);
      const double y = firsts[random() % std::size(firsts)];
      stream.points.push_back({index, random() % 2 ? -0.0 : 0.0, y});
    } else {
      push(&stream, random, seen[random() % seen.size()]);
    }
  }
  return stream;
}

struct StreamShape {
  const char* name;
  Stream (*make)(std::mt19937_64&, std::size_t);
};

constexpr StreamShape kShapes[] = {
    {"every point its own interval", single_points},
    {"mixed single and several points", mixed},
    {"one crowded interval", one_crowded},
    {"more busy intervals than hot slots", many_busy},
    {"repeated points", repeated},
    {"signed zeros and NaNs first", special_first_points},
};

// Feeds |stream| to a fresh table under |limit| bytes; on kDone checks
// every interval against the plain sums.  Returns the status.
PassStatus expect_table_agrees(const Stream& stream, std::size_t limit) {
  TableBudget budget;
  budget.reset(limit);
  PassStatus status = PassStatus::kDone;
  {
    Table table;
    std::size_t at = 0;
    for (std::size_t w = 0;
         at < stream.points.size() && status == PassStatus::kDone; ++w) {
      const std::size_t count = std::min(
          stream.windows[w % stream.windows.size()], stream.points.size() - at);
      status = table.take(stream.points.data() + at, count, &budget);
      at += count;
    }
    if (status == PassStatus::kDone)
      status = table.finish(&budget);
    EXPECT_LE(budget.most_held(), limit);
    if (status != PassStatus::kDone)
      return status;
    // Each interval's points in arrival order, intervals in order.
    std::vector<RoutedPoint> by_interval = stream.points;
    std::stable_sort(by_interval.begin(), by_interval.end(),
                     [](const RoutedPoint& a, const RoutedPoint& b) {
                       return a.index < b.index;
                     });
    std::vector<std::pair<std::uint64_t, CentroidSums>> plain;
    for (const RoutedPoint& point : by_interval) {
      if (plain.empty() || plain.back().first != point.index)
        plain.push_back({point.index, {}});
      plain.back().second.add(point.x, point.y);
    }
    EXPECT_EQ(plain.size(), table.size());
    std::size_t entry = 0;
    for (const auto& [index, want] : plain) {
      if (entry == table.size())
        break;
      const CentroidSums got = table.state(entry);
      if (index != table.index(entry) || want.members != got.members ||
          extended_bits(want.sum_x) != extended_bits(got.sum_x) ||
          extended_bits(want.sum_y) != extended_bits(got.sum_y)) {
        ADD_FAILURE() << "interval " << index
                      << " (table: " << table.index(entry) << "): members "
                      << want.members << ", sums " << extended_bits(want.sum_x)
                      << " " << extended_bits(want.sum_y) << "; the table has "
                      << got.members << ", " << extended_bits(got.sum_x) << " "
                      << extended_bits(got.sum_y);
        break;
      }
      ++entry;
    }
  }
  return status;
}

TEST(SparseShardTable, AgreesWithThePlainSumsForEveryStreamAndBudget) {
  std::mt19937_64 random(0x5AA25E);
  int refused = 0;
  for (const StreamShape& shape : kShapes) {
    for (int round = 0; round < 12; ++round) {
      // Up to several batches of the largest size, so that the table
      // grows through many merges.
      const std::size_t size =
          round % 4 == 3 ? 100000 + random() % 200000 : 1 + random() % 6000;
      Stream stream = shape.make(random, size);
      for (int w = 0; w < 5; ++w)
        stream.windows.push_back(1 + random() % (w % 2 ? 40 : 4096));
      const std::size_t small = std::size_t{1} << (10 + random() % 10);
      // More than any of these tables takes, within a 32-bit size_t too.
      const std::size_t ample = std::size_t{1}
                                << (sizeof(std::size_t) >= 8 ? 34 : 31);
      for (std::size_t limit : {ample, small}) {
        SCOPED_TRACE(testing::Message()
                     << shape.name << ", round " << round << ", " << size
                     << " points, " << limit << " bytes");
        PassStatus status = expect_table_agrees(stream, limit);
        if (status == PassStatus::kOverBudget && limit == small) {
          ++refused;
          continue;
        }
        ASSERT_EQ(PassStatus::kDone, status);
        if (HasFailure())
          return;
      }
    }
  }
  EXPECT_GT(refused, 10);  // budgets were exceeded, in the middle of streams
}

// An interval of one point takes one entry, a point's worth; only the
// intervals of several points take a State beside theirs, and the batch is
// let go of at the end.
TEST(SparseShardTable, HoldsAnEntryPerIntervalAndAStatePerIntervalOfSeveral) {
  std::mt19937_64 random(0x0E17);
  constexpr std::size_t kIntervals = 20000;
  for (std::size_t several : {std::size_t{0}, std::size_t{300}}) {
    SCOPED_TRACE(testing::Message() << several << " intervals of several");
    std::vector<RoutedPoint> points;
    for (std::size_t i = 0; i < kIntervals; ++i)
      points.push_back({anywhere(random), static_cast<double>(i), 1.0});
    for (std::size_t i = 0; i < several; ++i)
      points.push_back(points[i * 7]);
    TableBudget budget;
    budget.reset(std::size_t{1} << 30);
    Table table;
    ASSERT_EQ(PassStatus::kDone,
              table.take(points.data(), points.size(), &budget));
    ASSERT_EQ(PassStatus::kDone, table.finish(&budget));
    ASSERT_EQ(kIntervals, table.size());
    // Each array holds at most a quarter more than it needs.
    const std::size_t needed =
        kIntervals * Table::kEntryBytes + several * sizeof(CentroidSums);
    EXPECT_GE(budget.held(), needed);
    EXPECT_LE(budget.held(), needed + needed / 4);
  }
}

}  // namespace
