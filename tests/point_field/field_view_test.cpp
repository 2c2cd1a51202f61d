#include "point_field/field_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Points of every kind of bits: the views must hand them on untouched,
// NaN payloads and the sign of zero included.
std::vector<Point> bit_patterns(std::size_t count) {
  std::mt19937_64 random(0xF1E1D);
  std::vector<Point> points(count);
  for (Point& point : points)
    point = {std::bit_cast<double>(random()), std::bit_cast<double>(random())};
  return points;
}

// The four ways a field reaches the passes, over the same points: a file,
// two arrays, and interleaved (x, y) and (y, pad, x) buffers seen through
// strides.  Every window, at odd offsets and lengths, must show the same
// bits at every point.
TEST(FieldView, EveryKindOfViewShowsTheSamePoints) {
  const std::vector<Point> points = bit_patterns(1000);
  ScratchDirectory scratch;
  write_points(scratch.path / "in.num", points);
  RecordReader reader;
  ASSERT_TRUE(reader.open((scratch.path / "in.num").c_str()));

  std::vector<double> xs;
  std::vector<double> ys;
  std::vector<double> interleaved;
  // One spare byte in front, so that the doubles lie misaligned.
  std::vector<unsigned char> wide(1 + points.size() * 24);
  for (std::size_t i = 0; i < points.size(); ++i) {
    xs.push_back(points[i].x);
    ys.push_back(points[i].y);
    interleaved.push_back(points[i].x);
    interleaved.push_back(points[i].y);
    std::memcpy(&wide[1 + i * 24], &points[i].y, 8);
    std::memcpy(&wide[1 + i * 24 + 16], &points[i].x, 8);
  }

  struct Kind {
    const char* name;
    FieldView view;
  };

  const Kind kinds[] = {
      {"file", FieldView(reader)},
      {"arrays", FieldView::of_arrays(xs.data(), ys.data(), points.size())},
      {"interleaved",
       FieldView::of_strided(interleaved.data(), 16, interleaved.data() + 1, 16,
                             points.size())},
      {"misaligned, Y first",
       FieldView::of_strided(&wide[17], 24, &wide[1], 24, points.size())},
  };
  MappingFaultScope faults;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    EXPECT_EQ(points.size(), kind.view.point_count());
    EXPECT_TRUE(kind.view.seen_whole());
    EXPECT_TRUE(kind.view.unchanged());
    FieldWindow window;
    for (std::size_t first : {0ul, 1ul, 333ul, 999ul}) {
      for (std::size_t count : {1ul, 7ul, 1000ul - first}) {
        if (first + count > points.size())
          continue;
        ASSERT_TRUE(kind.view.see(first, count, &window));
        ASSERT_EQ(count, window.count());
        std::vector<Point> seen(count);
        ASSERT_TRUE(window.read([&] {
          for (std::size_t i = 0; i < count; ++i)
            seen[i] = {window.x(i), window.y(i)};
        }));
        for (std::size_t i = 0; i < count; ++i) {
          ASSERT_EQ(bits_of(points[first + i].x), bits_of(seen[i].x)) << i;
          ASSERT_EQ(bits_of(points[first + i].y), bits_of(seen[i].y)) << i;
        }
      }
    }
    // Nothing past the points can be seen; an empty window at the end can.
    EXPECT_FALSE(kind.view.see(1000, 1, &window));
    EXPECT_FALSE(kind.view.see(1, 1000, &window));
    EXPECT_TRUE(kind.view.see(1000, 0, &window));
    EXPECT_EQ(0u, window.count());
  }
}

// A file mapped window by window is not seen whole, so that passes needing
// one window of everything leave it to those that do not.
TEST(FieldView, AFileMappedByWindowsIsNotSeenWhole) {
  ScratchDirectory scratch;
  write_points(scratch.path / "in.num", bit_patterns(300));
  RecordReader::set_whole_mapping_limit(1024);
  RecordReader reader;
  bool opened = reader.open((scratch.path / "in.num").c_str());
  RecordReader::set_whole_mapping_limit(0);
  ASSERT_TRUE(opened);
  FieldView view(reader);
  EXPECT_FALSE(view.seen_whole());
  FieldWindow window;
  MappingFaultScope faults;
  ASSERT_TRUE(view.see(250, 50, &window));
  double last = 0.0;
  ASSERT_TRUE(window.read([&] { last = window.x(49); }));
  EXPECT_EQ(bits_of(bit_patterns(300)[299].x), bits_of(last));
}

TEST(FieldView, CancelledFollowsTheFlagItWatches) {
  const double xs[] = {1, 2};
  FieldView view = FieldView::of_arrays(xs, xs, 2);
  EXPECT_FALSE(view.cancelled());
  std::atomic<bool> cancel{false};
  view.watch_cancel(&cancel);
  EXPECT_FALSE(view.cancelled());
  cancel.store(true);
  EXPECT_TRUE(view.cancelled());
  view.watch_cancel(nullptr);
  EXPECT_FALSE(view.cancelled());
}

}  // namespace
