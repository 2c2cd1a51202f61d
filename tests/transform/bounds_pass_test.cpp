// The bounds pass over a file against find_x_bounds over the loaded field,
// bit for bit, with the delicate values (NaN, both zeros, infinities,
// subnormals) anywhere in the file, record 0 included, and fields long
// enough that every worker reads windows of its own.

#include "transform/bounds_pass.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "support/test_support.h"
#include "transform/field_scans.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(FindXBoundsInFile, AgreesWithTheScanBitForBit) {
  std::mt19937_64 random(0xB0);
  const double specials[] = {kNaN, -0.0, 0.0, kInf, -kInf, 1e-310, -1e-310};
  ScratchDirectory scratch;
  const auto file = scratch.path / "f.num";
  for (int round = 0; round < 40; ++round) {
    std::vector<Point> points(1 + random() % 120000);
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
    RecordReader reader;
    ASSERT_TRUE(reader.open(file.c_str()));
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
      // The sample is every stride-th X, in file order.
      ASSERT_FALSE(got.sample.empty());
      const std::size_t stride = got.sample_stride;
      ASSERT_EQ((xs.size() + stride - 1) / stride, got.sample.size());
      for (std::size_t i = 0; i < got.sample.size(); i += 97) {
        ASSERT_EQ(bits_of(xs[i * stride]), bits_of(got.sample[i]));
      }
    }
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
