// Extended precision without an x87: the x87 extended format (a sign, a
// 15-bit exponent biased by 16383 and a 64-bit significand whose integer bit
// is explicit), rounded to nearest with ties to even, with infinities, NaNs
// and signed zeros.  It gives, bit for bit, what the x87 gives with its
// precision set to 64 bits for the operations it has and no others: exact
// conversion from a double and from a count, addition, subtraction,
// multiplication, division and square root, rounding to double and
// comparison.  The transform's sums and means need the conversions,
// addition, division and rounding; pointfield bin's median needs
// subtraction and multiplication as well, and its standard deviation the
// square root too.  The one liberty: of two NaN operands an operation
// returns the first, quieted, where the x87 picks by significand; the
// transform settles its NaNs before they meet, and bin writes every NaN of
// those two statistics as one.

#ifndef VELMARIT_PLATFORM_SOFTWARE_EXTENDED_H_
#define VELMARIT_PLATFORM_SOFTWARE_EXTENDED_H_

#include <bit>
#include <compare>
#include <cstdint>
#include <utility>

#include "platform/wide_integers.h"

struct SoftwareExtended {
  // The x87's memory image: significand, then sign and biased exponent.
  std::uint64_t significand = 0;
  std::uint16_t sign_exponent = 0;

  // +0.
  constexpr SoftwareExtended() = default;

  // Exact; a signaling NaN is quieted, as the x87 quiets it on loading.
  explicit SoftwareExtended(double value);

  // Exact: 64 bits fit the significand.
  explicit SoftwareExtended(std::uint64_t count);

  // Rounded to nearest, ties to even, subnormal and infinite results
  // included.  A NaN keeps its sign and the top of its payload.
  explicit operator double() const;

  SoftwareExtended& operator+=(SoftwareExtended other);

  friend SoftwareExtended operator+(SoftwareExtended a, SoftwareExtended b);
  friend SoftwareExtended operator-(SoftwareExtended a, SoftwareExtended b);
  friend SoftwareExtended operator*(SoftwareExtended a, SoftwareExtended b);
  friend SoftwareExtended operator/(SoftwareExtended a, SoftwareExtended b);

  SoftwareExtended& operator-=(SoftwareExtended other) {
    return *this = *this - other;
  }

  SoftwareExtended& operator*=(SoftwareExtended other) {
    return *this = *this * other;
  }

  SoftwareExtended& operator/=(SoftwareExtended other) {
    return *this = *this / other;
  }

  // Neither infinite nor NaN.
  bool is_finite() const { return (sign_exponent & 0x7FFF) != 0x7FFF; }

  // IEEE comparison: +0 equals -0, and a NaN is unordered with everything,
  // itself included.
  friend std::partial_ordering operator<=>(SoftwareExtended a,
                                           SoftwareExtended b);
  friend bool operator==(SoftwareExtended a, SoftwareExtended b);
};

// Rounded to 64 bits; a negative operand gives the x87's default NaN, -0
// gives -0.
SoftwareExtended square_root(SoftwareExtended value);

namespace software_extended_detail {

inline constexpr int kBias = 16383;
inline constexpr unsigned kMaxExponent = 0x7FFF;
inline constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;
inline constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 62;

// Both finite, non-zero and normal: the only operands of the sums' hot
// path, which the out-of-line code handles for everything else.
inline bool both_normal(unsigned exponent_a, unsigned exponent_b) {
  return exponent_a - 1 < kMaxExponent - 1 && exponent_b - 1 < kMaxExponent - 1;
}

// |a| + |b| or |a| - |b| for normalized significands, |a| >= |b|, with
// exponent_a - exponent_b = distance >= 0.  The exact sum is kept to 127
// bits, and bits shifted out beyond them only stick: 63 bits below the
// significand leave every rounding decision exact, also after the one-bit
// cancellation that a sticky operand allows.
inline Uint128 add_significands(std::uint64_t a, std::uint64_t b,
                                unsigned distance, bool subtract) {
  Uint128 wide_a = Uint128{a} << 63;
  Uint128 wide_b;
  if (distance < 64) {
    wide_b = Uint128{b} << (63 - distance);
  } else if (distance < 127) {
    wide_b =
        Uint128{b >> (distance - 63)} | Uint128{(b << (127 - distance)) != 0};
  } else {
    wide_b = 1;
  }
  return subtract ? wide_a - wide_b : wide_a + wide_b;
}

// Rounds |exact| (a 128-bit significand with its top bit set, weighing
// 2^(exponent - kBias) at bit 127) to a subnormal extended value.  Never
// reached from sums of doubles and their quotients by counts, which stay far
// above the extended format's normal range; kept for a closed definition.
SoftwareExtended round_tiny(bool negative, int exponent, Uint128 exact);

// Rounds |exact| as above to 64 bits, nearest and ties to even.
inline SoftwareExtended round_and_pack(bool negative, int exponent,
                                       Uint128 exact) {
  if (exponent < 1)
    return round_tiny(negative, exponent, exact);
  auto significand = static_cast<std::uint64_t>(exact >> 64);
  auto rest = static_cast<std::uint64_t>(exact);
  if (rest > kIntegerBit || (rest == kIntegerBit && (significand & 1) != 0)) {
    if (++significand == 0) {
      significand = kIntegerBit;
      ++exponent;
    }
  }
  SoftwareExtended result;
  if (exponent >= static_cast<int>(kMaxExponent)) {
    result.significand = kIntegerBit;  // infinity
    exponent = kMaxExponent;
  } else {
    result.significand = significand;
  }
  result.sign_exponent = static_cast<std::uint16_t>(
      (negative ? 0x8000u : 0u) | static_cast<unsigned>(exponent));
  return result;
}

// Zeros, infinities, NaNs and subnormal operands.
SoftwareExtended add_special(SoftwareExtended a, SoftwareExtended b);

inline int leading_zeros(Uint128 value) {
  auto high = static_cast<std::uint64_t>(value >> 64);
  return high != 0 ? std::countl_zero(high)
                   : 64 + std::countl_zero(static_cast<std::uint64_t>(value));
}

}  // namespace software_extended_detail

inline SoftwareExtended operator+(SoftwareExtended a, SoftwareExtended b) {
  using namespace software_extended_detail;
  unsigned exponent_a = a.sign_exponent & kMaxExponent;
  unsigned exponent_b = b.sign_exponent & kMaxExponent;
  if (!both_normal(exponent_a, exponent_b))
    return add_special(a, b);
  if (exponent_a < exponent_b ||
      (exponent_a == exponent_b && a.significand < b.significand)) {
    std::swap(a, b);
    std::swap(exponent_a, exponent_b);
  }
  bool subtract = ((a.sign_exponent ^ b.sign_exponent) & 0x8000) != 0;
  Uint128 exact = add_significands(a.significand, b.significand,
                                   exponent_a - exponent_b, subtract);
  if (exact == 0)
    return SoftwareExtended{};  // x - x is +0 when rounding to nearest
  int shift = leading_zeros(exact);
  return round_and_pack((a.sign_exponent & 0x8000) != 0,
                        static_cast<int>(exponent_a) + 1 - shift,
                        exact << shift);
}

inline SoftwareExtended& SoftwareExtended::operator+=(SoftwareExtended other) {
  return *this = *this + other;
}

#endif  // VELMARIT_PLATFORM_SOFTWARE_EXTENDED_H_
