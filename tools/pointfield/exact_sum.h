// The exact sum of doubles, and its quotient by a count rounded once:
// the correctly rounded mean of the values, whatever their magnitudes,
// signs and order.  Every double is an integer multiple of 2^-1074 below
// 2^1024, so the sum of up to 2^64 of them is an integer of at most 2162
// bits in those units.  It is kept as signed 32-bit digits in 64-bit
// lanes: a value adds its significand to two or three lanes with no carry,
// and the carries are settled only every 2^30 values and at the end.

#ifndef VELMARIT_TOOLS_POINTFIELD_EXACT_SUM_H_
#define VELMARIT_TOOLS_POINTFIELD_EXACT_SUM_H_

#include <cstdint>

class ExactSum {
 public:
  // Adds |value|, any double but a NaN; infinities are counted by sign.
  void add(double value);

  // The exact sum divided by |count| >= 1, rounded once to the nearest
  // double, ties to even; a mean of 0 is +0.  +inf or -inf when only
  // infinities of that sign were added beside finite values; the
  // canonical NaN when both signs were.
  double mean(std::uint64_t count) const;

 private:
  // Lane i holds digits worth 2^(32 i - 1074); 68 lanes reach 2^1102.
  static constexpr int kLanes = 69;
  static constexpr std::uint32_t kSettleEvery = std::uint32_t{1} << 30;

  void settle();

  std::int64_t lanes_[kLanes] = {};
  std::uint32_t unsettled_ = 0;
  bool positive_infinity_ = false;
  bool negative_infinity_ = false;
};

#endif  // VELMARIT_TOOLS_POINTFIELD_EXACT_SUM_H_
