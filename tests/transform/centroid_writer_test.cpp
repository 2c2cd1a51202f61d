// The writer's batch entry against its record-by-record one: the same
// bytes for batches of any size on either side of the buffer's bound, and
// on a descriptor that refuses every write, the same count of records
// taken before the failure.

#include "transform/centroid_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

constexpr std::size_t kBufferRecords =
    kCentroidWriterBufferBytes / kRecordBytes;

std::vector<Point> numbered_points(std::size_t count) {
  std::vector<Point> points;
  for (std::size_t i = 0; i < count; ++i)
    points.push_back({static_cast<double>(i) * 0.5, -static_cast<double>(i)});
  return points;
}

// Appends |points| one by one (batch 0) or in batches of |batch|; returns
// how many were taken, all of them when no write failed.
std::size_t append_all(CentroidWriter* writer, const std::vector<Point>& points,
                       std::size_t batch) {
  std::size_t taken = 0;
  while (taken < points.size()) {
    if (batch == 0) {
      if (!append_centroid(writer, points[taken].x, points[taken].y))
        return taken;
      ++taken;
      continue;
    }
    const std::size_t count = std::min(batch, points.size() - taken);
    const std::size_t appended =
        append_centroids(writer, points.data() + taken, count);
    taken += appended;
    if (appended < count)
      return taken;
  }
  return taken;
}

const std::size_t kBatches[] = {0,
                                1,
                                7,
                                256,
                                kBufferRecords - 1,
                                kBufferRecords,
                                kBufferRecords + 1,
                                3 * kBufferRecords};

TEST(CentroidWriter, BatchesWriteTheBytesOfRecordsOneByOne) {
  const std::vector<Point> points = numbered_points(2 * kBufferRecords + 13);
  ScratchDirectory scratch;
  for (std::size_t batch : kBatches) {
    SCOPED_TRACE(testing::Message() << "batch " << batch);
    const std::string name =
        (scratch.path / ("out" + std::to_string(batch))).string();
    const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(descriptor, 0);
    CentroidWriter writer;
    start_centroid_writer(&writer, descriptor);
    EXPECT_EQ(points.size(), append_all(&writer, points, batch));
    EXPECT_TRUE(flush_centroids(&writer));
    ::close(descriptor);
    EXPECT_EQ(encode_points(points), read_bytes(name));
  }
}

TEST(CentroidWriter, BatchesStopWhereRecordsOneByOneMeetAFailedWrite) {
  const std::vector<Point> points = numbered_points(2 * kBufferRecords + 13);
  // /dev/full takes the open but refuses every byte.
  const int descriptor = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(descriptor, 0);
  for (std::size_t batch : kBatches) {
    SCOPED_TRACE(testing::Message() << "batch " << batch);
    CentroidWriter writer;
    start_centroid_writer(&writer, descriptor);
    EXPECT_EQ(kBufferRecords, append_all(&writer, points, batch));
    EXPECT_FALSE(flush_centroids(&writer));
    const Point more{1, 2};
    EXPECT_EQ(0u, append_centroids(&writer, &more, 1));
  }
  ::close(descriptor);
}

}  // namespace
