/*
 * Computes the mean of a list of doubles exactly and rounds it once, to the nearest double with
 * ties to even. The finite values are turned into integers of one common unit and summed without
 * loss. Instead of dividing, a binary search over the finite doubles finds the largest one whose
 * product with the count does not exceed the sum. Comparing the sum with the midpoint to the next
 * double then settles the rounding.
 */
#include "support/exact_mean_reference.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// A signed integer as 16-bit digits, least significant first, in 32-bit
// cells: every carry and product fits without thought.
struct BigInteger {
  bool negative = false;
  std::vector<std::uint32_t> digits;  // no leading zeros; empty is 0

  // Must end each operation: compare_magnitudes() ranks by digit count first, and compare() would
  // put a negative zero below zero.
  void trim() {
    while (!digits.empty() && digits.back() == 0)
      digits.pop_back();
    if (digits.empty())
      negative = false;
  }
};

int compare_magnitudes(const BigInteger& a, const BigInteger& b) {
  if (a.digits.size() != b.digits.size())
    return a.digits.size() < b.digits.size() ? -1 : 1;
  for (std::size_t i = a.digits.size(); i-- > 0;)
    if (a.digits[i] != b.digits[i])
      return a.digits[i] < b.digits[i] ? -1 : 1;
  return 0;
}

// Among two negatives the larger magnitude is the smaller number, hence the flipped sign.
int compare(const BigInteger& a, const BigInteger& b) {
  if (a.negative != b.negative)
    return a.negative ? -1 : 1;
  int magnitudes = compare_magnitudes(a, b);
  return a.negative ? -magnitudes : magnitudes;
}

// |a| + |b|, and |a| - |b| for |a| >= |b|.
std::vector<std::uint32_t> add_magnitudes(const BigInteger& a,
                                          const BigInteger& b) {
  std::vector<std::uint32_t> sum;
  std::uint32_t carry = 0;
  for (std::size_t i = 0; i < std::max(a.digits.size(), b.digits.size()); ++i) {
    std::uint32_t digit = carry;
    if (i < a.digits.size())
      digit += a.digits[i];
    if (i < b.digits.size())
      digit += b.digits[i];
    sum.push_back(digit & 0xFFFF);
    carry = digit >> 16;
  }
  // May append a zero digit; add() trims it.
  sum.push_back(carry);
  return sum;
}

// Needs |a| >= |b|: digits of b beyond the length of a are not read, and a final borrow would be
// lost.
std::vector<std::uint32_t> subtract_magnitudes(const BigInteger& a,
                                               const BigInteger& b) {
  std::vector<std::uint32_t> difference;
  std::uint32_t borrow = 0;
  for (std::size_t i = 0; i < a.digits.size(); ++i) {
    std::uint32_t taken = borrow + (i < b.digits.size() ? b.digits[i] : 0);
    // Lending 0x10000 up front keeps the cell from going below zero. For 3 - 5 it holds 0xFFFE
    // with bit 16 clear, so the next digit pays the borrow; for 5 - 3 bit 16 stays set and nothing
    // is owed.
    std::uint32_t digit = a.digits[i] + 0x10000 - taken;
    difference.push_back(digit & 0xFFFF);
    borrow = digit >> 16 ? 0 : 1;
  }
  return difference;
}

BigInteger add(const BigInteger& a, const BigInteger& b) {
  BigInteger sum;
  if (a.negative == b.negative) {
    sum.negative = a.negative;
    sum.digits = add_magnitudes(a, b);
  } else if (compare_magnitudes(a, b) >= 0) {
    sum.negative = a.negative;
    sum.digits = subtract_magnitudes(a, b);
  } else {
    sum.negative = b.negative;
    sum.digits = subtract_magnitudes(b, a);
  }
  sum.trim();
  return sum;
}

// Long multiplication by the four 16-bit pieces of the factor, each row added in place, shifted by
// its number.
BigInteger multiply(const BigInteger& a, std::uint64_t factor) {
  BigInteger product;
  product.negative = a.negative;
  // A 64-bit factor adds at most four digits; the spare one is trimmed.
  product.digits.assign(a.digits.size() + 5, 0);
  for (int part = 0; part < 4; ++part) {
    const std::uint32_t piece = (factor >> (16 * part)) & 0xFFFF;
    std::uint32_t carry = 0;
    for (std::size_t i = 0; i < a.digits.size(); ++i) {
      std::uint32_t& cell = product.digits[i + static_cast<std::size_t>(part)];
      // At most 0xFFFF + 0xFFFF * 0xFFFF + 0xFFFF = 2^32 - 1, so the carry again fits 16 bits.
      const std::uint64_t digit =
          std::uint64_t{cell} + std::uint64_t{a.digits[i]} * piece + carry;
      cell = static_cast<std::uint32_t>(digit & 0xFFFF);
      carry = static_cast<std::uint32_t>(digit >> 16);
    }
    for (std::size_t i = a.digits.size() + static_cast<std::size_t>(part);
         carry != 0; ++i) {
      std::uint32_t digit = product.digits[i] + carry;
      product.digits[i] = digit & 0xFFFF;
      carry = digit >> 16;
    }
  }
  product.trim();
  return product;
}

// A finite double in units of 2^-1075, exactly.
BigInteger units_of(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t significand = bits & ((std::uint64_t{1} << 52) - 1);
  // Subnormals have the same scale as the smallest normal exponent, so they start at 1 and lack
  // the implicit bit. For 1.0 the significand is 2^52 and the shift 1023, which makes 2^1075
  // units.
  int shift = 1;  // value = significand * 2^(shift - 1075)
  if (biased != 0) {
    significand |= std::uint64_t{1} << 52;
    shift = biased;
  }
  // Each bit of the significand, set |shift| places up.
  BigInteger units;
  // The highest place is 52 + 2046 = 2098, in digit 131.
  units.digits.assign(140, 0);
  for (int bit = 0; bit < 53; ++bit) {
    if ((significand >> bit) & 1) {
      const int place = bit + shift;
      units.digits[static_cast<std::size_t>(place / 16)] |= 1u << (place % 16);
    }
  }
  units.negative = (bits >> 63) != 0;
  units.trim();
  return units;
}

// Maps doubles to integers that sort the same way. Negatives have all bits flipped, since their
// patterns grow with the magnitude; the others get the top bit set. -0 and +0 become neighbours,
// 2^63 - 1 and 2^63.
std::uint64_t ordered_key(double x) {
  auto bits = std::bit_cast<std::uint64_t>(x);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

double from_ordered_key(std::uint64_t key) {
  return std::bit_cast<double>(
      (key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key);
}

}  // namespace

// The values must hold no NaN. Infinities are only noted, since units_of() takes finite values;
// one sign decides the mean, both give NaN.
double reference_exact_mean(const std::vector<double>& values) {
  bool positive_infinity = false;
  bool negative_infinity = false;
  BigInteger sum;
  for (double value : values) {
    if (std::isinf(value))
      (value > 0 ? positive_infinity : negative_infinity) = true;
    else
      sum = add(sum, units_of(value));
  }
  if (positive_infinity && negative_infinity)
    return std::numeric_limits<double>::quiet_NaN();
  if (positive_infinity || negative_infinity)
    return positive_infinity ? HUGE_VAL : -HUGE_VAL;
  // Also answers an empty list, before a count of zero could reach the search.
  if (sum.digits.empty())
    return 0.0;
  const std::uint64_t count = values.size();
  // The largest double d with d * count <= sum: the mean lies in [d, d+).
  auto at_or_below = [&](double d) {
    return compare(multiply(units_of(d), count), sum) <= 0;
  };
  std::uint64_t low = ordered_key(-std::numeric_limits<double>::max());
  // The low end always satisfies the test, as no mean lies below the lowest finite double. The
  // high end is the key of infinity and is never tried, because the middle stays strictly below
  // it.
  std::uint64_t high = ordered_key(std::numeric_limits<double>::max()) + 1;
  while (high - low > 1) {
    std::uint64_t middle = low + (high - low) / 2;
    if (at_or_below(from_ordered_key(middle)))
      low = middle;
    else
      high = middle;
  }
  const double below = from_ordered_key(low);
  if (compare(multiply(units_of(below), count), sum) == 0)
    return below == 0 ? 0.0 : below;
  // Finite here: a mean equal to the largest double has already returned as an exact hit, and none
  // can exceed it.
  const double above = std::nextafter(below, HUGE_VAL);
  // Twice the sum against count times the two candidates' sum.
  const int side = compare(
      multiply(add(units_of(below), units_of(above)), count), add(sum, sum));
  if (side > 0)
    return below;
  if (side < 0)
    return above;
  // A tie. Neighbouring doubles differ by one in their bit patterns, so exactly one is even: the
  // mean of 1 and 1 + 2^-52 gives 1.
  return (std::bit_cast<std::uint64_t>(below) & 1) == 0 ? below : above;
}
