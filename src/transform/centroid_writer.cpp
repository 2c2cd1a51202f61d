#include "transform/centroid_writer.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "platform/file_services.h"
#include "point_field/point_field.h"

void start_centroid_writer(CentroidWriter* writer, int descriptor) {
  writer->descriptor = descriptor;
  // The buffer grows with the output up to its cap, so a run of a few
  // centroids never takes the whole of it.
  writer->pending.clear();
  writer->failed = false;
}

bool append_centroid(CentroidWriter* writer, double mean_x, double mean_y) {
  if (writer->failed)
    return false;
  if (writer->pending.size() + kRecordBytes > kCentroidWriterBufferBytes &&
      !flush_centroids(writer))
    return false;
  unsigned char record[kRecordBytes];
  encode_record({mean_x, mean_y}, record);
  writer->pending.insert(writer->pending.end(), record, record + kRecordBytes);
  return true;
}

namespace {

// A record holds each coordinate's bits least significant byte first: on a
// little-endian machine a Point's bytes are its record's, and a batch is
// copied whole instead of being encoded byte by byte.
constexpr bool kPointIsItsRecord = std::endian::native == std::endian::little &&
                                   sizeof(Point) == kRecordBytes &&
                                   offsetof(Point, y) == kCoordinateBytes;

}  // namespace

std::size_t append_centroids(CentroidWriter* writer, const Point* centroids,
                             std::size_t count) {
  constexpr std::size_t kBufferRecords =
      kCentroidWriterBufferBytes / kRecordBytes;
  std::size_t appended = 0;
  while (appended < count) {
    if (writer->failed)
      return appended;
    std::size_t room = kBufferRecords - writer->pending.size() / kRecordBytes;
    // A full buffer is written before the next record, as one by one.
    if (room == 0) {
      if (!flush_centroids(writer))
        return appended;
      room = kBufferRecords;
    }
    const std::size_t records = std::min(room, count - appended);
    if constexpr (kPointIsItsRecord) {
      // Copied once: a resize would first fill the room with zeros.
      const auto* bytes =
          reinterpret_cast<const unsigned char*>(centroids + appended);
      writer->pending.insert(writer->pending.end(), bytes,
                             bytes + records * kRecordBytes);
    } else {
      const std::size_t at = writer->pending.size();
      // Encoded in place: a growth per record cost more than the encoding.
      writer->pending.resize(at + records * kRecordBytes);
      unsigned char* record = writer->pending.data() + at;
      for (std::size_t i = 0; i < records; ++i, record += kRecordBytes)
        encode_record(centroids[appended + i], record);
    }
    appended += records;
  }
  return appended;
}

bool flush_centroids(CentroidWriter* writer) {
  if (!writer->failed && !writer->pending.empty())
    writer->failed = !write_fully(writer->descriptor, writer->pending.data(),
                                  writer->pending.size());
  writer->pending.clear();
  return !writer->failed;
}
