// The output side of the run: centroids become point records of the output
// file.  Records are gathered in a buffer and written in large requests; a
// failed or short write is remembered, so the run can report it where the
// record-by-record writing would have met it: before its next console line.

#ifndef VELMARIT_TRANSFORM_CENTROID_WRITER_H_
#define VELMARIT_TRANSFORM_CENTROID_WRITER_H_

#include <cstddef>
#include <vector>

#include "point_field/point_field.h"

struct CentroidWriter {
  int descriptor = -1;
  std::vector<unsigned char> pending;
  bool failed = false;
};

inline constexpr std::size_t kCentroidWriterBufferBytes = 1 << 20;

// Starts a writer on an open descriptor; it does not own the descriptor.
void start_centroid_writer(CentroidWriter* writer, int descriptor);

// Appends one record, X then Y.  Returns false once any write has failed;
// the records after a failure are dropped.
bool append_centroid(CentroidWriter* writer, double mean_x, double mean_y);

// Appends |count| records in order, as |count| calls of append_centroid
// would: returns how many were appended before a write failed.
std::size_t append_centroids(CentroidWriter* writer, const Point* centroids,
                             std::size_t count);

// Writes everything pending.  Returns false when this or an earlier write
// failed.
bool flush_centroids(CentroidWriter* writer);

#endif  // VELMARIT_TRANSFORM_CENTROID_WRITER_H_
