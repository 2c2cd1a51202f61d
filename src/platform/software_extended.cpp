#include "platform/software_extended.h"

#include <utility>

namespace software_extended_detail {

namespace {

constexpr std::uint64_t kDoubleFraction = (std::uint64_t{1} << 52) - 1;
constexpr std::uint64_t kDoubleSign = std::uint64_t{1} << 63;

// The value the x87 delivers for an invalid operation: the negative quiet
// NaN with no payload.
constexpr SoftwareExtended indefinite() {
  SoftwareExtended value;
  value.significand = kIntegerBit | kQuietBit;
  value.sign_exponent = 0xFFFF;
  return value;
}

SoftwareExtended infinity(bool negative) {
  SoftwareExtended value;
  value.significand = kIntegerBit;
  value.sign_exponent =
      static_cast<std::uint16_t>((negative ? 0x8000u : 0u) | kMaxExponent);
  return value;
}

SoftwareExtended zero(bool negative) {
  SoftwareExtended value;
  value.sign_exponent = negative ? 0x8000 : 0;
  return value;
}

SoftwareExtended quieted(SoftwareExtended nan) {
  nan.significand |= kQuietBit;
  return nan;
}

bool negative_of(SoftwareExtended value) {
  return (value.sign_exponent & 0x8000) != 0;
}

unsigned exponent_of(SoftwareExtended value) {
  return value.sign_exponent & kMaxExponent;
}

bool is_nan(SoftwareExtended value) {
  return exponent_of(value) == kMaxExponent &&
         (value.significand & ~kIntegerBit) != 0;
}

bool is_infinite(SoftwareExtended value) {
  return exponent_of(value) == kMaxExponent &&
         (value.significand & ~kIntegerBit) == 0;
}

bool is_zero(SoftwareExtended value) {
  return exponent_of(value) == 0 && value.significand == 0;
}

// A finite non-zero value as a normalized significand (top bit set) and an
// exponent, which is below 1 for the format's subnormals.
struct Unpacked {
  bool negative;
  int exponent;
  std::uint64_t significand;
};

Unpacked unpack(SoftwareExtended value) {
  unsigned exponent = exponent_of(value);
  if (exponent != 0)
    return {negative_of(value), static_cast<int>(exponent), value.significand};
  int shift = std::countl_zero(value.significand);
  return {negative_of(value), 1 - shift, value.significand << shift};
}

bool magnitude_below(const Unpacked& a, const Unpacked& b) {
  return a.exponent < b.exponent ||
         (a.exponent == b.exponent && a.significand < b.significand);
}

SoftwareExtended add_unpacked(Unpacked a, Unpacked b) {
  if (magnitude_below(a, b))
    std::swap(a, b);
  auto distance = static_cast<unsigned>(a.exponent - b.exponent);
  Uint128 exact = add_significands(a.significand, b.significand, distance,
                                   a.negative != b.negative);
  if (exact == 0)
    return SoftwareExtended{};
  int shift = leading_zeros(exact);
  return round_and_pack(a.negative, a.exponent + 1 - shift, exact << shift);
}

}  // namespace

SoftwareExtended round_tiny(bool negative, int exponent, Uint128 exact) {
  // Shift down to the weight of the smallest normal exponent, keeping every
  // lost bit as a sticky one.
  auto shift = static_cast<unsigned>(1 - exponent);
  if (shift >= 128) {
    exact = exact != 0;
  } else if (shift > 0) {
    bool lost = (exact << (128 - shift)) != 0;
    exact = (exact >> shift) | Uint128{lost};
  }
  auto significand = static_cast<std::uint64_t>(exact >> 64);
  auto rest = static_cast<std::uint64_t>(exact);
  if (rest > kIntegerBit || (rest == kIntegerBit && (significand & 1) != 0))
    ++significand;  // reaching the integer bit makes it the smallest normal
  SoftwareExtended result;
  result.significand = significand;
  result.sign_exponent = static_cast<std::uint16_t>(
      (negative ? 0x8000u : 0u) | (significand >= kIntegerBit ? 1u : 0u));
  return result;
}

SoftwareExtended add_special(SoftwareExtended a, SoftwareExtended b) {
  if (is_nan(a))
    return quieted(a);
  if (is_nan(b))
    return quieted(b);
  if (is_infinite(a)) {
    if (is_infinite(b) && negative_of(a) != negative_of(b))
      return indefinite();
    return a;
  }
  if (is_infinite(b))
    return b;
  if (is_zero(a)) {
    if (is_zero(b))
      return zero(negative_of(a) && negative_of(b));
    return b;
  }
  if (is_zero(b))
    return a;
  return add_unpacked(unpack(a), unpack(b));
}

}  // namespace software_extended_detail

using namespace software_extended_detail;

SoftwareExtended::SoftwareExtended(double value) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  auto negative = static_cast<unsigned>(bits >> 63);
  auto exponent = static_cast<unsigned>(bits >> 52) & 0x7FF;
  std::uint64_t fraction = bits & kDoubleFraction;
  unsigned biased;
  if (exponent == 0x7FF) {
    biased = kMaxExponent;
    significand = kIntegerBit | fraction << 11;
    if (fraction != 0)
      significand |= kQuietBit;
  } else if (exponent != 0) {
    biased = exponent - 1023 + kBias;
    significand = kIntegerBit | fraction << 11;
  } else if (fraction != 0) {
    // Subnormal doubles are normal here: fraction * 2^-1074.
    auto shift = static_cast<unsigned>(std::countl_zero(fraction));
    biased = kBias - 1074 + 63 - shift;
    significand = fraction << shift;
  } else {
    biased = 0;
    significand = 0;
  }
  sign_exponent = static_cast<std::uint16_t>(negative << 15 | biased);
}

SoftwareExtended::SoftwareExtended(std::uint64_t count) {
  if (count == 0)
    return;
  auto shift = static_cast<unsigned>(std::countl_zero(count));
  significand = count << shift;
  sign_exponent = static_cast<std::uint16_t>(kBias + 63 - shift);
}

SoftwareExtended::operator double() const {
  std::uint64_t sign = negative_of(*this) ? kDoubleSign : 0;
  unsigned exponent = exponent_of(*this);
  if (exponent == kMaxExponent) {
    // Infinity keeps no fraction; a NaN keeps the top of its payload, and
    // its quiet bit lands on the double's.
    std::uint64_t fraction = (significand >> 11) & kDoubleFraction;
    return std::bit_cast<double>(sign | std::uint64_t{0x7FF} << 52 | fraction);
  }
  if (significand == 0)
    return std::bit_cast<double>(sign);
  Unpacked value = unpack(*this);
  // value = significand * 2^(power - 63); a double keeps 53 bits from 2^-1022
  // up and the multiples of 2^-1074 below.
  int power = value.exponent - kBias;
  if (power > 1023)
    return std::bit_cast<double>(sign | std::uint64_t{0x7FF} << 52);
  int dropped = power >= -1022 ? 11 : 11 + (-1022 - power);
  if (dropped > 64)
    return std::bit_cast<double>(sign);  // below half the smallest subnormal
  std::uint64_t kept =
      dropped == 64 ? 0 : value.significand >> static_cast<unsigned>(dropped);
  std::uint64_t rest =
      dropped == 64
          ? value.significand
          : value.significand &
                ((std::uint64_t{1} << static_cast<unsigned>(dropped)) - 1);
  std::uint64_t half = std::uint64_t{1} << static_cast<unsigned>(dropped - 1);
  if (rest > half || (rest == half && (kept & 1) != 0))
    ++kept;
  // The integer bit adds one to the exponent field, so a carry out of the
  // fraction, also from the subnormals into the normals or from the largest
  // double to infinity, lands where it belongs.
  std::uint64_t biased_less_one =
      power >= -1022 ? static_cast<std::uint64_t>(power + 1022) : 0;
  return std::bit_cast<double>(sign | ((biased_less_one << 52) + kept));
}

SoftwareExtended operator/(SoftwareExtended a, SoftwareExtended b) {
  bool negative = negative_of(a) != negative_of(b);
  if (is_nan(a))
    return quieted(a);
  if (is_nan(b))
    return quieted(b);
  if (is_infinite(a))
    return is_infinite(b) ? indefinite() : infinity(negative);
  if (is_infinite(b))
    return zero(negative);
  if (is_zero(b))
    return is_zero(a) ? indefinite() : infinity(negative);
  if (is_zero(a))
    return zero(negative);
  Unpacked dividend = unpack(a);
  Unpacked divisor = unpack(b);
  // The numerator is placed so that the quotient has exactly 64 bits; the
  // remainder, divided once more, gives the next 64 with a sticky bit.
  bool smaller = dividend.significand < divisor.significand;
  Uint128 numerator = Uint128{dividend.significand} << (smaller ? 64 : 63);
  Uint128 quotient = numerator / divisor.significand;
  auto remainder = static_cast<std::uint64_t>(numerator % divisor.significand);
  Uint128 below = (Uint128{remainder} << 64) / divisor.significand;
  bool inexact = (Uint128{remainder} << 64) % divisor.significand != 0;
  Uint128 exact = quotient << 64 | below | Uint128{inexact};
  int exponent =
      dividend.exponent - divisor.exponent + kBias - (smaller ? 1 : 0);
  return round_and_pack(negative, exponent, exact);
}

SoftwareExtended operator-(SoftwareExtended a, SoftwareExtended b) {
  if (is_nan(b) && !is_nan(a))
    return quieted(b);  // a NaN keeps its sign
  b.sign_exponent ^= 0x8000;
  return a + b;
}

SoftwareExtended operator*(SoftwareExtended a, SoftwareExtended b) {
  bool negative = negative_of(a) != negative_of(b);
  if (is_nan(a))
    return quieted(a);
  if (is_nan(b))
    return quieted(b);
  if (is_infinite(a) || is_infinite(b))
    return is_zero(a) || is_zero(b) ? indefinite() : infinity(negative);
  if (is_zero(a) || is_zero(b))
    return zero(negative);
  Unpacked x = unpack(a);
  Unpacked y = unpack(b);
  // Two significands of [2^63, 2^64) give a product of [2^126, 2^128).
  Uint128 product = Uint128{x.significand} * y.significand;
  int exponent = x.exponent + y.exponent - kBias + 1;
  if ((product >> 127) == 0) {
    product <<= 1;
    --exponent;
  }
  return round_and_pack(negative, exponent, product);
}

SoftwareExtended square_root(SoftwareExtended value) {
  if (is_nan(value))
    return quieted(value);
  if (is_zero(value))
    return value;
  if (negative_of(value))
    return indefinite();
  if (is_infinite(value))
    return value;
  Unpacked x = unpack(value);
  // value = M * 2^power with M in [1, 4) and power even; N = M * 2^126, so
  // that the root of N is the root of M with 63 bits after the point.
  int power = x.exponent - kBias;
  int odd = power & 1;
  Uint128 scaled = Uint128{x.significand} << (63 + odd);
  power -= odd;
  // Digit by digit: two bits of N, one bit of the root.
  Uint128 root = 0;
  Uint128 remainder = 0;
  for (int pair = 63; pair >= 0; --pair) {
    remainder = remainder << 2 | ((scaled >> (2 * pair)) & 3);
    Uint128 trial = root << 2 | 1;
    root <<= 1;
    if (remainder >= trial) {
      remainder -= trial;
      root |= 1;
    }
  }
  // N - root^2 = remainder.  The root of an integer is never halfway
  // between two integers, so it lies above root + 1/2 exactly when
  // remainder > root.
  std::uint64_t rest = remainder > root ? kIntegerBit | 1
                       : remainder != 0 ? 1
                                        : 0;
  return round_and_pack(false, power / 2 + kBias, root << 64 | rest);
}

std::partial_ordering operator<=>(SoftwareExtended a, SoftwareExtended b) {
  if (is_nan(a) || is_nan(b))
    return std::partial_ordering::unordered;
  if (is_zero(a) && is_zero(b))
    return std::partial_ordering::equivalent;
  bool negative_a = negative_of(a);
  bool negative_b = negative_of(b);
  if (negative_a != negative_b)
    return negative_a ? std::partial_ordering::less
                      : std::partial_ordering::greater;
  // Exponent, then significand, orders magnitudes, subnormals and zero
  // included.
  auto magnitude = [](SoftwareExtended value) {
    return Uint128{exponent_of(value)} << 64 | value.significand;
  };
  Uint128 magnitude_a = magnitude(a);
  Uint128 magnitude_b = magnitude(b);
  if (magnitude_a == magnitude_b)
    return std::partial_ordering::equivalent;
  return (magnitude_a < magnitude_b) != negative_a
             ? std::partial_ordering::less
             : std::partial_ordering::greater;
}

bool operator==(SoftwareExtended a, SoftwareExtended b) {
  return (a <=> b) == 0;
}
