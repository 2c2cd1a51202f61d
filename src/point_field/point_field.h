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

// Little-endian on every host; no alignment needed.  Written out byte by
// byte so that the compiler sees a plain 8-byte load or store.
inline double decode_double(const unsigned char* p) {
  std::uint64_t bits = std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 |
                       std::uint64_t{p[2]} << 16 | std::uint64_t{p[3]} << 24 |
                       std::uint64_t{p[4]} << 32 | std::uint64_t{p[5]} << 40 |
                       std::uint64_t{p[6]} << 48 | std::uint64_t{p[7]} << 56;
  return std::bit_cast<double>(bits);
}

inline void encode_double(double value, unsigned char* p) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  p[0] = static_cast<unsigned char>(bits);
  p[1] = static_cast<unsigned char>(bits >> 8);
  p[2] = static_cast<unsigned char>(bits >> 16);
  p[3] = static_cast<unsigned char>(bits >> 24);
  p[4] = static_cast<unsigned char>(bits >> 32);
  p[5] = static_cast<unsigned char>(bits >> 40);
  p[6] = static_cast<unsigned char>(bits >> 48);
  p[7] = static_cast<unsigned char>(bits >> 56);
}

// One record: a point of the field.
struct Point {
  double x;
  double y;
};

// The point stored in the record at |record|, X at +0 and Y at +8.
inline Point decode_record(const unsigned char* record) {
  return {decode_double(record), decode_double(record + kCoordinateBytes)};
}

// Stores |point| as the record at |record|, kRecordBytes bytes.
inline void encode_record(Point point, unsigned char* record) {
  encode_double(point.x, record);
  encode_double(point.y, record + kCoordinateBytes);
}

// Number of complete records in a file of |size| bytes; a failed size query
// (-1) and files shorter than one record give 0.
inline long long record_count_for_size(long long size) {
  return size / static_cast<long long>(kRecordBytes);
}

#endif  // VELMARIT_POINT_FIELD_POINT_FIELD_H_
