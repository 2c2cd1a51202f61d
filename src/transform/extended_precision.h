// The transform's arithmetic: sums, quotients and the interval stepping are
// formed in the x87 extended format, a 64-bit significand rounded to nearest
// with ties to even.  Nothing here works with a wider or narrower type.
//
// This is the one place that chooses how: on x86-64 and i386 the x87 itself,
// through long double, which measures faster than the software type there;
// on every other processor, or when VELMARIT_SOFTWARE_EXTENDED is defined,
// the platform's software type, which gives the same bits.  Elsewhere long
// double is something else with its own rounding: binary128 (aarch64,
// riscv64, s390x), a plain double (armhf) or IBM's double-double (ppc64el).

#ifndef VELMARIT_TRANSFORM_EXTENDED_PRECISION_H_
#define VELMARIT_TRANSFORM_EXTENDED_PRECISION_H_

#include <bit>
#include <cstdint>
#include <limits>

#if (defined(__x86_64__) || defined(__i386__)) && \
    !defined(VELMARIT_SOFTWARE_EXTENDED)
#include <cmath>
using Extended = long double;
static_assert(std::numeric_limits<Extended>::is_iec559 &&
                  std::numeric_limits<Extended>::radix == 2 &&
                  std::numeric_limits<Extended>::digits == 64 &&
                  std::numeric_limits<Extended>::max_exponent == 16384 &&
                  std::numeric_limits<Extended>::min_exponent == -16381,
              "the transform needs the x87's extended format: a 64-bit "
              "significand and a 15-bit exponent");

// The companion's interval statistics need these two as well.
inline Extended square_root(Extended value) { return std::sqrt(value); }

inline bool is_finite(Extended value) { return std::isfinite(value); }
#else
#include "platform/software_extended.h"
using Extended = SoftwareExtended;
static_assert(sizeof(Extended::significand) * 8 == 64 &&
                  software_extended_detail::kBias == 16383 &&
                  software_extended_detail::kMaxExponent == 0x7FFF,
              "the transform needs the x87's extended format: a 64-bit "
              "significand and a 15-bit exponent");

inline bool is_finite(Extended value) { return value.is_finite(); }
#endif

static_assert(std::numeric_limits<double>::is_iec559 &&
                  std::numeric_limits<double>::digits == 53,
              "the file format needs IEEE-754 binary64 doubles");

// Adds one coordinate to an extended sum.  Which NaN an x87 addition of two
// NaNs returns depends on the instruction form the compiler picks (and a
// signaling NaN is quieted only on some forms), so NaNs are settled here
// instead: the first NaN that reaches a sum, quieted, is the one it keeps.
// Every other case is the extended addition, rounded to 64 bits.
inline void accumulate(Extended* sum, double value) {
  if (value != value) {
    if (*sum == *sum) {
      auto bits = std::bit_cast<std::uint64_t>(value) |
                  (std::uint64_t{1} << 51);  // the quiet bit
      *sum = static_cast<Extended>(std::bit_cast<double>(bits));
    }
    return;
  }
  *sum += static_cast<Extended>(value);
}

// Adds a coordinate known not to be NaN: the extended addition alone.  A
// loop of these over values in memory has the x87 load each value itself;
// accumulate()'s test of a value loads it into an SSE register, from which
// it reaches the x87 only through a store and a load for every addition.
inline void accumulate_number(Extended* sum, double value) {
  *sum += static_cast<Extended>(value);
}

// The mean of |members| coordinates whose extended sum is |sum|: divided in
// extended precision, then rounded to double.  Every path writes its
// centroids through this one division.
inline double mean_of(Extended sum, std::uint64_t members) {
  return static_cast<double>(sum / static_cast<Extended>(members));
}

#endif  // VELMARIT_TRANSFORM_EXTENDED_PRECISION_H_
