// Records are counted and numbered across a file in 64 bits on every
// processor: a 32-bit process may not hold a field of 2^32 records, but it
// thins one window at a time.  What lies inside one window or buffer in
// memory stays a std::size_t; the window is where one becomes the other.

#ifndef VELMARIT_POINT_FIELD_RECORD_INDEX_H_
#define VELMARIT_POINT_FIELD_RECORD_INDEX_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

// A count of records, or a record's position, anywhere in a field.
using RecordIndex = std::uint64_t;

// The records of a stretch from |first| (at most |end|) on, at most |most|
// and none past |end|: a size_t, as it is no more than |most|.
inline std::size_t records_up_to(RecordIndex first, RecordIndex end,
                                 std::size_t most) {
  return static_cast<std::size_t>(std::min<RecordIndex>(most, end - first));
}

// |records| when a size_t holds it, else the largest size_t: a count that
// only sizes or bounds something in memory, which nothing can hold more of.
inline std::size_t size_at_most(RecordIndex records) {
  return static_cast<std::size_t>(
      std::min<RecordIndex>(records, std::numeric_limits<std::size_t>::max()));
}

#endif  // VELMARIT_POINT_FIELD_RECORD_INDEX_H_
