#include "transform/centroid_writer.h"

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

bool flush_centroids(CentroidWriter* writer) {
  if (!writer->failed && !writer->pending.empty())
    writer->failed = !write_fully(writer->descriptor, writer->pending.data(),
                                  writer->pending.size());
  writer->pending.clear();
  return !writer->failed;
}
