// Point-field files: 16-byte records, X then Y, each an IEEE-754 double
// stored least significant byte first.  There is no header, count or
// checksum; a trailing remainder of fewer than 16 bytes is never read.
// Input and output files share this one definition.

#ifndef VELMARIT_POINT_FIELD_POINT_FIELD_H_
#define VELMARIT_POINT_FIELD_POINT_FIELD_H_

#include <bit>
#include <cstdint>

inline constexpr int kCoordinateBytes = 8;
inline constexpr int kRecordBytes = 2 * kCoordinateBytes;

// A loaded field: point i is (xs[i], ys[i]), in file order.  Both arrays are
// heap blocks released with std::free; count 0 still has valid blocks.
struct PointField {
  double* xs = nullptr;
  double* ys = nullptr;
  long count = 0;
};

// Little-endian on every host; no alignment needed.
inline double decode_double(const unsigned char* p) {
  std::uint64_t bits = 0;
  for (int i = kCoordinateBytes - 1; i >= 0; --i)
    bits = (bits << 8) | p[i];
  return std::bit_cast<double>(bits);
}

inline void encode_double(double value, unsigned char* p) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < kCoordinateBytes; ++i) {
    p[i] = static_cast<unsigned char>(bits & 0xFF);
    bits >>= 8;
  }
}

// Number of complete records in a file of |size| bytes; a failed size query
// (-1) and files shorter than one record give 0.
inline long record_count_for_size(long size) { return size / kRecordBytes; }

#endif  // VELMARIT_POINT_FIELD_POINT_FIELD_H_
