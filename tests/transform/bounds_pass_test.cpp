// The bounds pass over a file against find_x_bounds over the loaded field,
// bit for bit, with the delicate values (NaN, both zeros, infinities,
// subnormals) anywhere in the file, record 0 included, and fields long
// enough that every worker reads windows of its own.

#include "transform/bounds_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "support/test_support.h"
#include "transform/field_scans.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The plain definition of a field whose X never decreases.
bool ascends(const std::vector<Point>& points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (points[i].x != points[i].x ||
        (i > 0 && !(points[i - 1].x <= points[i].x)))
      return false;
  }
  return true;
}

bool holds_nan(const std::vector<Point>& points) {
  return std::any_of(points.begin(), points.end(),
                     [](const Point& p) { return p.x != p.x; });
}

TEST(FindXBoundsInFile, AgreesWithTheScanBitForBit) {
  std::mt19937_64 random(0xB0);
  const double specials[] = {kNaN, -0.0, 0.0, kInf, -kInf, 1e-310, -1e-310};
  ScratchDirectory scratch;
  const auto file = scratch.path / "f.num";
  for (int round = 0; round < 40; ++round) {
    // Up to a few windows of either size; some fields mapped whole give
    // two workers two windows of 2^17 records each.
    constexpr std::size_t kLargeWindow = std::size_t{1} << 17;
    std::vector<Point> points(round % 10 == 6
                                  ? 4 * kLargeWindow + random() % kLargeWindow
                                  : 1 + random() % 300000);
    bool zero_heavy = round % 3 == 0;
    for (Point& p : points) {
      p.x = zero_heavy ? static_cast<double>(random() % 3) - 1.0
                       : static_cast<double>(random() >> 11) * 0x1p-40 - 1024;
      if (zero_heavy && p.x == 0.0 && random() % 2 == 0)
        p.x = -0.0;
      p.y = static_cast<double>(random() % 7);
    }
    for (int j = static_cast<int>(random() % 5); j > 0; --j)
      points[random() % points.size()].x =
          specials[random() % std::size(specials)];
    if (round % 7 == 0)
      points[0].x = round % 14 == 0 ? kNaN : -0.0;
    // Some fields sorted, with their specials where they fall.
    if (round % 4 == 3)
      std::sort(points.begin(), points.end(),
                [](const Point& a, const Point& b) { return a.x < b.x; });
    // Zeros only after the first window: the first one must still win.
    if (round % 5 == 1 && points.size() > 40000) {
      points[30000].x = -0.0;
      points[35000].x = 0.0;
    }
    write_points(file, points);
    std::vector<double> xs;
    for (const Point& p : points)
      xs.push_back(p.x);
    double want_min = 0;
    double want_max = 0;
    find_x_bounds(&want_min, &want_max, xs.data(),
                  static_cast<long>(xs.size()));
    // Mapped whole, and viewed window by window in windows of its own.
    RecordReader::set_whole_mapping_limit(round % 2 == 0 ? 0 : 1);
    RecordReader reader;
    ASSERT_TRUE(reader.open(file.c_str()));
    if (round % 10 == 6) {
      ASSERT_EQ(kLargeWindow,
                bounds_window_records(points.size(), 2, reader.mapped_whole()));
    }
    for (unsigned workers : {1u, 2u, 7u, 15u}) {
      SCOPED_TRACE(testing::Message()
                   << "round " << round << ", " << workers << " workers");
      FileBounds got;
      ASSERT_EQ(PassStatus::kDone,
                find_x_bounds_in_file(reader, workers, &got));
      ASSERT_EQ(bits_of(want_min), bits_of(got.min_x))
          << std::hexfloat << want_min << " " << got.min_x;
      ASSERT_EQ(bits_of(want_max), bits_of(got.max_x))
          << std::hexfloat << want_max << " " << got.max_x;
      ASSERT_EQ(ascends(points), got.ascending);
      ASSERT_EQ(holds_nan(points), got.holds_nan);
      // The sample is every stride-th X, in file order.
      ASSERT_FALSE(got.sample.empty());
      const std::size_t stride = got.sample_stride;
      ASSERT_EQ((xs.size() + stride - 1) / stride, got.sample.size());
      for (std::size_t i = 0; i < got.sample.size(); i += 97) {
        ASSERT_EQ(bits_of(xs[i * stride]), bits_of(got.sample[i]));
      }
    }
  }
  RecordReader::set_whole_mapping_limit(0);
}

// Sorted fields broken in one place: inside the vector loop, in a window's
// last few records, across a window boundary, by one NaN anywhere; and
// those that stay sorted with equal X and with -0 and +0 in either order.
// Over a file mapped whole, one worker takes windows of 2^17 records and
// more take windows of 2^14, whose boundaries include those of 2^17; over
// one viewed window by window, every count of workers takes 2^14.
TEST(FindXBoundsInFile, TellsWhetherXNeverDecreases) {
  struct Row {
    const char* name;
    // Of windows, and records beyond them.
    std::size_t windows;
    std::size_t beyond;
    // Changes the sorted field 0, 1, 2, ... in place, of windows of |w|.
    void (*spoil)(std::vector<Point>&, std::size_t w);
  };

  const Row kRows[] = {
      {"sorted", 3, 5, [](std::vector<Point>&, std::size_t) {}},
      {"one record", 0, 1, [](std::vector<Point>&, std::size_t) {}},
      {"one NaN record", 0, 1,
       [](std::vector<Point>& p, std::size_t) { p[0].x = kNaN; }},
      {"equal X throughout", 3, 0,
       [](std::vector<Point>& p, std::size_t) {
         for (Point& q : p)
           q.x = 5;
       }},
      {"+0 after -0 and -0 after +0", 2, 3,
       [](std::vector<Point>& p, std::size_t w) {
         for (std::size_t i = 0; i < p.size(); ++i)
           p[i].x = i < 100 ? -1.0 : i < w + 1 ? (i % 2 ? 0.0 : -0.0) : 1;
       }},
      {"a pair swapped inside the vector loop", 3, 0,
       [](std::vector<Point>& p, std::size_t w) {
         std::swap(p[w + 101].x, p[w + 102].x);
       }},
      {"a pair swapped between the loop's steps", 3, 0,
       [](std::vector<Point>& p, std::size_t w) {
         std::swap(p[w + 103].x, p[w + 104].x);
       }},
      {"a pair swapped in the scalar tail", 2, 3,
       [](std::vector<Point>& p, std::size_t w) {
         std::swap(p[2 * w + 1].x, p[2 * w + 2].x);
       }},
      {"a pair swapped across a window boundary", 3, 0,
       [](std::vector<Point>& p, std::size_t w) {
         std::swap(p[w - 1].x, p[w].x);
       }},
      {"a step down at a window boundary", 3, 0,
       [](std::vector<Point>& p, std::size_t w) {
         p[2 * w].x = p[2 * w - 1].x - 0.5;
       }},
      {"NaN first", 3, 0,
       [](std::vector<Point>& p, std::size_t) { p[0].x = kNaN; }},
      {"NaN last", 3, 1,
       [](std::vector<Point>& p, std::size_t) { p.back().x = kNaN; }},
      {"NaN at a window's start", 3, 0,
       [](std::vector<Point>& p, std::size_t w) { p[w].x = kNaN; }},
      {"NaN inside a window", 3, 0,
       [](std::vector<Point>& p, std::size_t w) { p[w + 77].x = kNaN; }},
      {"NaN in the scalar tail", 2, 3,
       [](std::vector<Point>& p, std::size_t w) { p[2 * w + 1].x = kNaN; }},
  };
  ScratchDirectory scratch;
  const auto file = scratch.path / "f.num";

  const struct {
    const char* name;
    std::size_t whole_mapping_limit;  // 0 for the default
    std::size_t window;
  } kModes[] = {{"mapped whole", 0, std::size_t{1} << 17},
                {"viewed window by window", 1, std::size_t{1} << 14}};

  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    RecordReader::set_whole_mapping_limit(mode.whole_mapping_limit);
    for (const Row& row : kRows) {
      SCOPED_TRACE(row.name);
      std::vector<Point> points(row.windows * mode.window + row.beyond);
      for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = {static_cast<double>(i), 1.0};
      row.spoil(points, mode.window);
      write_points(file, points);
      RecordReader reader;
      ASSERT_TRUE(reader.open(file.c_str()));
      ASSERT_EQ(mode.whole_mapping_limit == 0, reader.mapped_whole());
      if (row.windows >= 2) {
        ASSERT_EQ(mode.window, bounds_window_records(points.size(), 1,
                                                     reader.mapped_whole()));
      }
      for (unsigned workers : {1u, 2u, 7u, 15u}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        FileBounds got;
        ASSERT_EQ(PassStatus::kDone,
                  find_x_bounds_in_file(reader, workers, &got));
        EXPECT_EQ(ascends(points), got.ascending);
        EXPECT_EQ(holds_nan(points), got.holds_nan);
      }
    }
  }
  RecordReader::set_whole_mapping_limit(0);
}

// Windows of 2 MiB over a file mapped whole once there are two for each
// worker; windows of 256 KiB otherwise, and always over one read window by
// window.
TEST(FindXBoundsInFile, TakesLargeWindowsOnlyWhereEveryWorkerGetsSome) {
  constexpr std::size_t kSmall = std::size_t{1} << 14;
  constexpr std::size_t kLarge = std::size_t{1} << 17;

  const struct {
    RecordIndex records;
    unsigned workers;
    bool mapped_whole;
    std::size_t window;
  } kCases[] = {
      {1, 1, true, kSmall},
      {kLarge, 1, true, kSmall},
      {kLarge + 1, 1, true, kLarge},
      {2 * kLarge, 1, true, kLarge},
      {2 * kLarge, 0, true, kLarge},  // no workers asked: one
      {2 * kLarge, 2, true, kSmall},
      {4 * kLarge, 2, true, kLarge},
      {29 * kLarge, 15, true, kSmall},
      {29 * kLarge + 1, 15, true, kLarge},  // the last one short
      {10000000, 15, true, kLarge},         // 160 MB
      {1000000, 15, true, kSmall},          // 16 MB
      {1000000, 2, true, kLarge},
      {RecordIndex{1} << 40, 15, true, kLarge},
      {RecordIndex{1} << 40, 15, false, kSmall},
      {10000000, 1, false, kSmall},
  };

  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.records << " records, " << c.workers
                                    << " workers, whole " << c.mapped_whole);
    EXPECT_EQ(c.window,
              bounds_window_records(c.records, c.workers, c.mapped_whole));
  }
}

TEST(FindXBoundsInFile, AShortenedFileIsAFailedRead) {
  ScratchDirectory scratch;
  const auto file = scratch.path / "f.num";
  write_points(file, std::vector<Point>(50000, Point{1.0, 2.0}));
  RecordReader reader;
  ASSERT_TRUE(reader.open(file.c_str()));
  std::filesystem::resize_file(file, 16 * 30000);
  FileBounds bounds;
  EXPECT_EQ(PassStatus::kReadFailed, find_x_bounds_in_file(reader, 3, &bounds));
}

}  // namespace
