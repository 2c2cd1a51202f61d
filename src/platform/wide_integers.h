// 128-bit integers for the exact significand arithmetic and the interval
// stepping.  Where the compiler has them (every 64-bit target) they are its
// own; 32-bit targets (i386, armhf) have none, and there they are the
// portable pair of 64-bit halves below, with the operations the callers use,
// each giving what the built-in type gives, wrapping modulo 2^128 as it
// does.  Shifts take counts below 128, as the built-in's do.  The portable
// types are defined everywhere, so that a 64-bit build can hold them against
// the built-in ones.

#ifndef VELMARIT_PLATFORM_WIDE_INTEGERS_H_
#define VELMARIT_PLATFORM_WIDE_INTEGERS_H_

#include <bit>
#include <compare>
#include <cstdint>

// Builds 128-bit arithmetic out of 64-bit halves, moving carries, borrows and shifted-out bits
// from one half to the other by hand. Multiplication rests on one helper that widens a 64-bit
// product, while quotient and remainder share a long division that is itself written with the
// type's own shifts, comparison and subtraction. The signed type wraps one unsigned value and
// reads its top bit as the sign, so it reuses the unsigned operations and adds sign handling only
// where the two differ. The aliases at the end decide which pair of types callers get.
class PortableUint128 {
 public:
  constexpr PortableUint128() = default;

  // The high half stays zero, so the value is zero-extended. Being implicit, this also lets plain
  // numbers stand beside 128-bit operands.
  constexpr PortableUint128(std::uint64_t low)
      : low_(low) {}  // NOLINT: as built in

  // The high half comes first: {1, 0} is 2^64.
  constexpr PortableUint128(std::uint64_t high, std::uint64_t low)
      : high_(high), low_(low) {}

  constexpr explicit operator std::uint64_t() const { return low_; }

  constexpr explicit operator bool() const { return (high_ | low_) != 0; }

  constexpr std::uint64_t high() const { return high_; }

  constexpr std::uint64_t low() const { return low_; }

  friend constexpr PortableUint128 operator+(PortableUint128 a,
                                             PortableUint128 b) {
    std::uint64_t low = a.low_ + b.low_;
    // The low sum wrapped exactly when it came out smaller than an operand, and that is the carry.
    // Adding 1 to a low half of 2^64 - 1 gives 0, which is smaller, so the high half gains 1.
    return {a.high_ + b.high_ + (low < a.low_ ? 1u : 0u), low};
  }

  friend constexpr PortableUint128 operator-(PortableUint128 a,
                                             PortableUint128 b) {
    // A borrow is due when the low half of a is the smaller: {1, 0} minus {0, 1} gives a high half
    // of 1 - 0 - 1 = 0 and a low half of 2^64 - 1.
    return {a.high_ - b.high_ - (a.low_ < b.low_ ? 1u : 0u), a.low_ - b.low_};
  }

  friend constexpr PortableUint128 operator*(PortableUint128 a,
                                             PortableUint128 b) {
    PortableUint128 product = multiply_halves(a.low_, b.low_);
    // The cross products weigh 2^64, so only their low 64 bits can reach the result and wrapping
    // here loses nothing. The product of the two high halves weighs 2^128 and drops out.
    product.high_ += a.high_ * b.low_ + a.low_ * b.high_;
    return product;
  }

  friend constexpr PortableUint128 operator/(PortableUint128 a,
                                             PortableUint128 b) {
    PortableUint128 quotient;
    PortableUint128 remainder;
    divide(a, b, &quotient, &remainder);
    return quotient;
  }

  friend constexpr PortableUint128 operator%(PortableUint128 a,
                                             PortableUint128 b) {
    PortableUint128 quotient;
    PortableUint128 remainder;
    divide(a, b, &quotient, &remainder);
    return remainder;
  }

  friend constexpr PortableUint128 operator|(PortableUint128 a,
                                             PortableUint128 b) {
    return {a.high_ | b.high_, a.low_ | b.low_};
  }

  friend constexpr PortableUint128 operator&(PortableUint128 a,
                                             PortableUint128 b) {
    return {a.high_ & b.high_, a.low_ & b.low_};
  }

  friend constexpr PortableUint128 operator^(PortableUint128 a,
                                             PortableUint128 b) {
    return {a.high_ ^ b.high_, a.low_ ^ b.low_};
  }

  friend constexpr PortableUint128 operator~(PortableUint128 a) {
    return {~a.high_, ~a.low_};
  }

  friend constexpr PortableUint128 operator<<(PortableUint128 a,
                                              unsigned shift) {
    // A zero count needs its own exit, since the last line would shift a 64-bit half by 64, which
    // C++ leaves undefined.
    if (shift == 0)
      return a;
    // The low half moves wholly into the high one: a count of 68 puts it there shifted by 4.
    if (shift >= 64)
      return {a.low_ << (shift - 64), 0};
    // For counts 1 to 63 the top bits of the low half cross over; a count of 4 makes its top four
    // bits the bottom four of the high half.
    return {a.high_ << shift | a.low_ >> (64 - shift), a.low_ << shift};
  }

  friend constexpr PortableUint128 operator>>(PortableUint128 a,
                                              unsigned shift) {
    // The mirror image of the left shift, with the same need to keep a count of zero away from the
    // 64 - shift below.
    if (shift == 0)
      return a;
    if (shift >= 64)
      return {0, a.high_ >> (shift - 64)};
    return {a.high_ >> shift, a.low_ >> shift | a.high_ << (64 - shift)};
  }

  // A negative count would become a huge unsigned one, so the count must lie in 0 to 127 here too.
  friend constexpr PortableUint128 operator<<(PortableUint128 a, int shift) {
    return a << static_cast<unsigned>(shift);
  }

  friend constexpr PortableUint128 operator>>(PortableUint128 a, int shift) {
    return a >> static_cast<unsigned>(shift);
  }

  friend constexpr bool operator==(PortableUint128 a,
                                   PortableUint128 b) = default;

  friend constexpr std::strong_ordering operator<=>(PortableUint128 a,
                                                    PortableUint128 b) {
    // The low halves matter only when the high ones are equal. Since this ordering is written out,
    // it does not supply equality, which is why that is declared separately.
    if (a.high_ != b.high_)
      return a.high_ <=> b.high_;
    return a.low_ <=> b.low_;
  }

  constexpr PortableUint128& operator+=(PortableUint128 other) {
    return *this = *this + other;
  }

  constexpr PortableUint128& operator-=(PortableUint128 other) {
    return *this = *this - other;
  }

  constexpr PortableUint128& operator*=(PortableUint128 other) {
    return *this = *this * other;
  }

  constexpr PortableUint128& operator/=(PortableUint128 other) {
    return *this = *this / other;
  }

  constexpr PortableUint128& operator|=(PortableUint128 other) {
    return *this = *this | other;
  }

  constexpr PortableUint128& operator&=(PortableUint128 other) {
    return *this = *this & other;
  }

  constexpr PortableUint128& operator<<=(unsigned shift) {
    return *this = *this << shift;
  }

  constexpr PortableUint128& operator>>=(unsigned shift) {
    return *this = *this >> shift;
  }

 private:
  // The full product of two 64-bit numbers, from four 32-bit products.
  static constexpr PortableUint128 multiply_halves(std::uint64_t a,
                                                   std::uint64_t b) {
    // Each piece is below 2^32, so each of the four products fits 64 bits.
    std::uint64_t a_low = a & 0xFFFFFFFFu;
    std::uint64_t a_high = a >> 32;
    std::uint64_t b_low = b & 0xFFFFFFFFu;
    std::uint64_t b_high = b >> 32;
    std::uint64_t low_low = a_low * b_low;
    std::uint64_t high_low = a_high * b_low;
    std::uint64_t low_high = a_low * b_high;
    std::uint64_t high_high = a_high * b_high;
    // Gathers what lands on bits 32 to 95's lower half, bits 32 to 63. Three terms below 2^32
    // cannot overflow, and what exceeds 32 bits is the carry into the high half. With both inputs
    // 2^64 - 1, middle is 0xFFFFFFFE + 1 + 1 = 2^32: the carry is 1 and the low half ends as 1.
    std::uint64_t middle =
        (low_low >> 32) + (high_low & 0xFFFFFFFFu) + (low_high & 0xFFFFFFFFu);
    return {high_high + (high_low >> 32) + (low_high >> 32) + (middle >> 32),
            (middle << 32) | (low_low & 0xFFFFFFFFu)};
  }

  // Bit by bit from the dividend's highest set bit: exact, and fast enough
  // for the few divisions a centroid or a stepping plan takes.  A zero
  // divisor is the caller's fault, as it is for the built-in type.
  static constexpr void divide(PortableUint128 dividend,
                               PortableUint128 divisor,
                               PortableUint128* quotient,
                               PortableUint128* remainder) {
    *quotient = 0;
    *remainder = 0;
    // When both numbers fit 64 bits, one native division settles it.
    if (divisor.high_ == 0 && dividend.high_ == 0) {
      *quotient = dividend.low_ / divisor.low_;
      *remainder = dividend.low_ % divisor.low_;
      return;
    }
    // Counts the dividend's significant bits: 2^64 has a high half of 1 with 63 leading zeros,
    // giving 65. A zero dividend gives 0, so the loop is skipped and both results stay zero.
    int bits = dividend.high_ != 0 ? 128 - std::countl_zero(dividend.high_)
                                   : 64 - std::countl_zero(dividend.low_);
    // Long division in binary: each turn brings down one dividend bit and doubles the quotient.
    // For 3 * 2^64 divided by 2^64, the subtraction first succeeds at bit 1 and again at bit 0,
    // leaving quotient 3 and remainder 0.
    for (int bit = bits - 1; bit >= 0; --bit) {
      *remainder = *remainder << 1u | ((dividend >> bit) & 1u);
      *quotient <<= 1u;
      // The remainder was below the divisor before this bit came in, so it is now below twice the
      // divisor and one subtraction is enough.
      if (*remainder >= divisor) {
        *remainder -= divisor;
        *quotient |= 1u;
      }
    }
  }

  std::uint64_t high_ = 0;
  std::uint64_t low_ = 0;
};

// Two's complement over the unsigned type's bits: addition, subtraction,
// multiplication and left shifts are the unsigned ones; comparisons,
// division and conversions are signed.
class PortableInt128 {
 public:
  constexpr PortableInt128() = default;

  // The arithmetic shift yields 0 or -1, filling the high half with copies of the sign.
  constexpr PortableInt128(std::int64_t value)  // NOLINT: as built in
      : bits_(static_cast<std::uint64_t>(value >> 63),
              static_cast<std::uint64_t>(value)) {}

  // The high half is zero, so values from 2^63 up stay positive.
  constexpr PortableInt128(std::uint64_t value) : bits_(value) {}  // NOLINT

  // Without this overload a plain int would convert equally well to either 64-bit type, and the
  // call would be ambiguous.
  constexpr PortableInt128(int value)
      : PortableInt128(std::int64_t{value}) {}  // NOLINT

  constexpr explicit operator std::uint64_t() const {
    return static_cast<std::uint64_t>(bits_);
  }

  // Two's complement.
  constexpr PortableUint128 bits() const { return bits_; }

  // Keeps the low 64 bits, so a value outside the 64-bit range wraps: 2^63 comes out as -2^63.
  constexpr explicit operator std::int64_t() const {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(bits_));
  }

  friend constexpr PortableInt128 operator+(PortableInt128 a,
                                            PortableInt128 b) {
    return from_bits(a.bits_ + b.bits_);
  }

  friend constexpr PortableInt128 operator-(PortableInt128 a,
                                            PortableInt128 b) {
    return from_bits(a.bits_ - b.bits_);
  }

  friend constexpr PortableInt128 operator-(PortableInt128 a) {
    // The most negative value, -2^127, negates to itself.
    return from_bits(PortableUint128{0} - a.bits_);
  }

  friend constexpr PortableInt128 operator*(PortableInt128 a,
                                            PortableInt128 b) {
    return from_bits(a.bits_ * b.bits_);
  }

  // Rounded towards zero, the remainder taking the dividend's sign.
  friend constexpr PortableInt128 operator/(PortableInt128 a,
                                            PortableInt128 b) {
    // Divides without signs and puts the sign back after: -7 / 2 takes 7 / 2 = 3 and returns -3,
    // with remainder -1.
    PortableUint128 quotient = a.magnitude() / b.magnitude();
    return a.negative() != b.negative() ? -from_bits(quotient)
                                        : from_bits(quotient);
  }

  friend constexpr PortableInt128 operator%(PortableInt128 a,
                                            PortableInt128 b) {
    PortableUint128 remainder = a.magnitude() % b.magnitude();
    return a.negative() ? -from_bits(remainder) : from_bits(remainder);
  }

  friend constexpr PortableInt128 operator<<(PortableInt128 a, unsigned shift) {
    return from_bits(a.bits_ << shift);
  }

  friend constexpr PortableInt128 operator<<(PortableInt128 a, int shift) {
    return from_bits(a.bits_ << shift);
  }

  friend constexpr bool operator==(PortableInt128 a,
                                   PortableInt128 b) = default;

  friend constexpr std::strong_ordering operator<=>(PortableInt128 a,
                                                    PortableInt128 b) {
    // Negative values have the top bit set and would compare as the larger unsigned ones, so
    // differing signs are settled first. With equal signs the bit order is the numeric order.
    if (a.negative() != b.negative())
      return a.negative() ? std::strong_ordering::less
                          : std::strong_ordering::greater;
    return a.bits_ <=> b.bits_;
  }

 private:
  static constexpr PortableInt128 from_bits(PortableUint128 bits) {
    PortableInt128 value;
    value.bits_ = bits;
    return value;
  }

  constexpr bool negative() const { return (bits_.high() >> 63) != 0; }

  // Returned unsigned so that -2^127 has a magnitude, 2^127, that fits.
  constexpr PortableUint128 magnitude() const {
    return negative() ? PortableUint128{0} - bits_ : bits_;
  }

  PortableUint128 bits_;
};

#if defined(__SIZEOF_INT128__)
using Uint128 = unsigned __int128;
using Int128 = __int128;
#else
using Uint128 = PortableUint128;
using Int128 = PortableInt128;
#endif

#endif  // VELMARIT_PLATFORM_WIDE_INTEGERS_H_
