#include "exact_sum.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "coordinate_text.h"
#include "platform/wide_integers.h"

namespace {

constexpr std::uint64_t kDigitMask = 0xFFFFFFFF;

}  // namespace

void ExactSum::add(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0x7FF) {
    (bits >> 63 ? negative_infinity_ : positive_infinity_) = true;
    return;
  }
  std::uint64_t significand = bits & ((std::uint64_t{1} << 52) - 1);
  // The value is significand * 2^(position - 1074).
  int position = 0;
  if (biased != 0) {
    significand |= std::uint64_t{1} << 52;
    position = biased - 1;
  }
  if (significand == 0)
    return;
  const int lane = position / 32;
  const Uint128 shifted = static_cast<Uint128>(significand) << (position % 32);
  const auto low = static_cast<std::int64_t>(
      static_cast<std::uint64_t>(shifted & kDigitMask));
  const auto middle = static_cast<std::int64_t>(
      static_cast<std::uint64_t>((shifted >> 32) & kDigitMask));
  const auto high =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(shifted >> 64));
  if (bits >> 63) {
    lanes_[lane] -= low;
    lanes_[lane + 1] -= middle;
    lanes_[lane + 2] -= high;
  } else {
    lanes_[lane] += low;
    lanes_[lane + 1] += middle;
    lanes_[lane + 2] += high;
  }
  // Each lane moves by less than 2^32 a value: 2^30 of them stay far
  // inside its 63 bits.
  if (++unsettled_ == kSettleEvery)
    settle();
}

void ExactSum::settle() {
  // Every lane but the last becomes a digit in [0, 2^32); the last keeps
  // the sign.  An arithmetic shift is a floor division by 2^32.
  for (int i = 0; i + 1 < kLanes; ++i) {
    const std::int64_t carry = lanes_[i] >> 32;
    lanes_[i] -= carry * (std::int64_t{1} << 32);
    lanes_[i + 1] += carry;
  }
  unsettled_ = 0;
}

double ExactSum::mean(std::uint64_t count) const {
  if (positive_infinity_ && negative_infinity_)
    return std::bit_cast<double>(kCanonicalNaNBits);
  if (positive_infinity_)
    return HUGE_VAL;
  if (negative_infinity_)
    return -HUGE_VAL;
  ExactSum settled = *this;
  settled.settle();
  // The magnitude as unsigned digits: a negative sum is negated, digit by
  // digit with its borrow, in two's complement over the lanes.
  const bool negative = settled.lanes_[kLanes - 1] < 0;
  std::uint32_t digits[kLanes];
  std::uint64_t borrow = 1;
  for (int i = 0; i < kLanes; ++i) {
    auto digit = static_cast<std::uint64_t>(settled.lanes_[i]) & kDigitMask;
    if (negative) {
      digit = (~digit & kDigitMask) + borrow;
      borrow = digit >> 32;
      digit &= kDigitMask;
    }
    digits[i] = static_cast<std::uint32_t>(digit);
  }
  // The quotient by the count, digit by digit from the top, and its
  // remainder: the mean is (quotient + remainder / count) * 2^-1074.
  std::uint32_t quotient[kLanes];
  std::uint64_t remainder = 0;
  for (int i = kLanes - 1; i >= 0; --i) {
    const Uint128 current = (static_cast<Uint128>(remainder) << 32) | digits[i];
    quotient[i] =
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(current / count));
    remainder = static_cast<std::uint64_t>(current % count);
  }
  int top = kLanes - 1;
  while (top >= 0 && quotient[top] == 0)
    --top;
  auto bit_of = [&quotient](int bit) {
    return (quotient[bit / 32] >> (bit % 32)) & 1u;
  };
  // The remainder's share of a unit of the quotient's last kept bit, as
  // below, at or above a half: compared as 2 * remainder with the count.
  const Uint128 doubled = static_cast<Uint128>(remainder) * 2;
  const int bits =
      top < 0 ? 0 : top * 32 + static_cast<int>(std::bit_width(quotient[top]));
  double magnitude = 0.0;
  if (bits <= 53) {
    // Below 2^53 units the doubles are spaced by one unit (2^-1074): the
    // quotient is the significand, rounded by the remainder alone.
    std::uint64_t units = 0;
    for (int i = std::max(top, 0); i >= 0; --i)
      units = (units << 32) | quotient[i];
    if (doubled > count || (doubled == count && (units & 1) != 0))
      ++units;
    magnitude = std::ldexp(static_cast<double>(units), -1074);
  } else {
    const int dropped = bits - 53;
    std::uint64_t significand = 0;
    for (int bit = bits - 1; bit >= dropped; --bit)
      significand = (significand << 1) | bit_of(bit);
    // What is dropped: its top bit decides, unless it is a half exactly.
    bool above_half = remainder != 0;
    for (int bit = dropped - 2; bit >= 0 && !above_half; --bit)
      above_half = bit_of(bit) != 0;
    if (bit_of(dropped - 1) != 0 && (above_half || (significand & 1) != 0))
      ++significand;
    magnitude = std::ldexp(static_cast<double>(significand), dropped - 1074);
  }
  return negative ? -magnitude : magnitude;
}
