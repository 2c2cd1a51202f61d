/*
 * Draws random operand cases for the software extended type and, where the x87 exists, runs each
 * case on both and describes a difference. next() picks an operation and fills its operands from
 * the private generators; disagreement() computes the case twice and hands back an x87 image. A
 * caller that passes this image to keep() fills the pool from which any_extended() draws later
 * operands. The cases therefore depend on the seed, on the order of calls and on what was kept.
 */
#include "support/extended_differential.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The extended format stores the leading 1 of its significand, unlike a double, which implies it.
// That leaves 63 fraction bits below this one.
constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;
constexpr unsigned kBias = 16383;
// Serves both as the exponent of infinities and NaNs and as the mask that cuts the sign off
// sign_exponent.
constexpr unsigned kMaxExponent = 0x7FFF;

// An image the x87 reads as a number: the integer bit is set exactly when
// the exponent is not 0.
ExtendedImage canonical(std::uint64_t significand, unsigned sign,
                        unsigned exponent) {
  // Drops whatever lies above the 15 exponent bits, so a caller may pass a whole sign_exponent, as
  // canonical_image does.
  exponent &= kMaxExponent;
  if (exponent == 0)
    significand &= ~kIntegerBit;
  else
    significand |= kIntegerBit;
  // With the top exponent, the integer bit alone means infinity and must stay as it is; other
  // significands are NaNs, and bit 62 makes them quiet.
  if (exponent == kMaxExponent && significand != kIntegerBit)
    significand |= std::uint64_t{1} << 62;  // NaNs in sums are quiet
  return {significand, static_cast<std::uint16_t>((sign & 1) << 15 | exponent)};
}

unsigned exponent_of(ExtendedImage image) {
  return image.sign_exponent & kMaxExponent;
}

const char* name_of(ExtendedOperation operation) {
  // There is no default, so a compiler that checks switches over enums can point out an operation
  // without a name; the return at the end serves values outside the enum.
  switch (operation) {
    case ExtendedOperation::kFromDouble:
      return "from double";
    case ExtendedOperation::kAdd:
      return "add";
    case ExtendedOperation::kDivideByCount:
      return "divide by count";
    case ExtendedOperation::kDivide:
      return "divide";
    case ExtendedOperation::kToDouble:
      return "to double";
    case ExtendedOperation::kCompare:
      return "compare";
    case ExtendedOperation::kStep:
      return "step";
    case ExtendedOperation::kSubtract:
      return "subtract";
    case ExtendedOperation::kMultiply:
      return "multiply";
    case ExtendedOperation::kSquareRoot:
      return "square root";
  }
  return "?";
}

// Sign and exponent first, then the significand: 1.0 reads 3fff:8000000000000000.
std::string hex(ExtendedImage image) {
  char text[40];
  std::snprintf(text, sizeof text, "%04x:%016llx",
                static_cast<unsigned>(image.sign_exponent),
                static_cast<unsigned long long>(image.significand));
  return text;
}

}  // namespace

ExtendedImage canonical_image(std::uint64_t significand,
                              std::uint16_t sign_exponent) {
  // The shift leaves the sign as 0 or 1, while the exponent still carries the sign bit, which
  // canonical masks away.
  return canonical(significand, sign_exponent >> 15u, sign_exponent);
}

// Copies the fields as they are: nothing is rounded or made canonical here, so an operand reaches
// the software type with the bits that the x87 gets.
SoftwareExtended software_of(ExtendedImage image) {
  SoftwareExtended value;
  value.significand = image.significand;
  value.sign_exponent = image.sign_exponent;
  return value;
}

ExtendedImage image_of(SoftwareExtended value) {
  return {value.significand, value.sign_exponent};
}

std::string describe(const ExtendedCase& c) {
  char text[400];
  // %a writes a double in hex without rounding, so a reported case can be entered again exactly.
  // The strings behind c_str() live until the call ends.
  std::snprintf(text, sizeof text,
                "%s: a %s, b %s, x %a, y %a, z %a, count %llu",
                name_of(c.operation), hex(c.a).c_str(), hex(c.b).c_str(), c.x,
                c.y, c.z, static_cast<unsigned long long>(c.count));
  return text;
}

// The low four bits of |bits| choose the class and its top bit the sign; the fraction comes from a
// second word, so it does not depend on the class.
double ExtendedCaseGenerator::any_double() {
  std::uint64_t bits = word();
  std::uint64_t sign = bits & (std::uint64_t{1} << 63);
  std::uint64_t fraction = word() & ((std::uint64_t{1} << 52) - 1);
  // Captures by reference: a case that changes |fraction| before the call gets the changed value.
  auto with_exponent = [&](std::uint64_t exponent) {
    return std::bit_cast<double>(sign | exponent << 52 | fraction);
  };
  switch (bits % 16) {
    case 0:
    case 1:
      return std::bit_cast<double>(word());  // any class
    case 2:
      return with_exponent(0);  // subnormal (or zero)
    case 3:
      fraction %= 1024;  // the smallest subnormals
      return with_exponent(0);
    case 4:
      // The fraction is 0 to 3, at the bottom of a binade, or at most 3 below all ones, at its
      // top, where the spacing of doubles changes.
      fraction = (bits >> 8) % 2 ? (bits >> 16) % 4
                                 : ((std::uint64_t{1} << 52) - 1) -
                                       (bits >> 16) % 4;  // binade edges
      // At most 2046, which leaves out infinities and NaNs.
      return with_exponent(word() % 2047);
    case 5:
      return std::bit_cast<double>(sign);  // zero of either sign
    case 6:
      fraction = 0;
      return with_exponent(0x7FF);  // infinity
    case 7:
      // The lowest bit keeps the fraction from being 0, which would mean infinity; the random bit
      // 51 decides between quiet and signaling.
      fraction |= 1;  // NaNs, quiet and signaling, with payloads
      return with_exponent(0x7FF);
    case 8:
      return with_exponent(2046 - word() % 3);  // huge
    case 9:
      return with_exponent(1 + word() % 3);  // just above the subnormals
    case 10:
    case 11:
    case 12:
      return with_exponent(1023 - 30 + word() % 60);  // ordinary coordinates
    // The divisor is a power of two up to 2048, so the quotient is exact: 50001 / 8 gives
    // 6250.125.
    case 13:
      // Short decimals and integers, as measured data holds them.
      return static_cast<double>(static_cast<std::int64_t>(word() % 200001) -
                                 100000) /
             static_cast<double>(std::uint64_t{1} << (word() % 12));
    default:
      return with_exponent(1023 - 600 + word() % 1200);
  }
}

ExtendedImage ExtendedCaseGenerator::any_extended() {
  std::uint64_t bits = word();
  auto sign = static_cast<unsigned>(bits >> 63);
  std::uint64_t significand = word();
  // Exponents over the doubles' range and a little beyond it.
  unsigned exponent = kBias - 1100 + static_cast<unsigned>(word() % 2200);
  switch (bits % 16) {
    case 0:
    case 1:
    case 2: {
      double value = any_double();
      return image_of(SoftwareExtended(value));
    }
    case 3:
    case 4:
      return canonical(significand, sign, exponent);
    case 5:
      // The format's own edges, subnormals included.
      exponent = (bits >> 8) % 2
                     ? static_cast<unsigned>(word() % 80)
                     : kMaxExponent - 1 - static_cast<unsigned>(word() % 80);
      return canonical(significand, sign, exponent);
    case 6:
      // Carries: significands of all ones but a few.
      return canonical(~std::uint64_t{0} - word() % 4, sign, exponent);
    case 7: {
      // Halfway and around it in the rounding to double.
      constexpr std::uint64_t kLow[] = {0x400, 0x3FF, 0x401, 0x7FF, 0, 0xC00};
      // The low 11 bits are what a double's 53-bit significand cannot hold: 0x400 is the tie,
      // 0x3FF and 0x401 its neighbours. Bit 11 is the last one kept; flipping it at random brings
      // ties that round down to even and ties that round up.
      significand = (significand & ~std::uint64_t{0x7FF}) ^ kLow[word() % 6] ^
                    ((word() % 2) << 11);
      return canonical(significand, sign, exponent);
    }
    case 8: {
      // Rounding to a subnormal double: the cut falls inside the
      // significand, with halfway patterns below it.
      int power = -1090 + static_cast<int>(word() % 72);
      // A normal double drops 11 bits, and each power of two below -1022 costs one more. At power
      // -1030 it is 19: the mask is 0x7FFFF and half is 0x40000.
      int dropped = power >= -1022 ? 11 : 11 + (-1022 - power);
      // From power -1075 down, 64 bits or more would go, and shifting a 64-bit value that far is
      // undefined.
      if (dropped < 64 && word() % 2 == 0) {
        std::uint64_t mask = (std::uint64_t{1} << dropped) - 1;
        std::uint64_t half = std::uint64_t{1} << (dropped - 1);
        // Sets the dropped bits to one below half, half, or one above it.
        significand = (significand & ~mask) | (half + word() % 3 - 1);
      }
      return canonical(significand, sign,
                       static_cast<unsigned>(static_cast<int>(kBias) + power));
    }
    // At exponent 1023 the largest double has the significand 0xFFFFFFFFFFFFF800. The 2048 values
    // drawn start there, and those from 0xFFFFFFFFFFFFFC00 up round to infinity.
    case 9:
      // Rounding to the largest double or to infinity.
      return canonical(
          word() % 2 ? ~std::uint64_t{0} - word() % 2048 : significand, sign,
          kBias + 1022 + static_cast<unsigned>(word() % 4));
    case 10: {
      // Zeros, infinities and quiet NaNs (the x87's default one among them).
      switch (word() % 4) {
        case 0:
          return canonical(0, sign, 0);
        case 1:
          return canonical(kIntegerBit, sign, kMaxExponent);
        case 2:
          return canonical(0xC000000000000000, 1, kMaxExponent);
        default:
          return canonical(significand, sign, kMaxExponent);
      }
    }
    default:
      // Until something has been kept, the modulo below would divide by zero, so a plain random
      // number stands in.
      if (pool_.empty())
        return canonical(significand, sign, exponent);
      return pool_[word() % pool_.size()];
  }
}

// Chooses the second operand relative to the exponent of |a|, because two independent draws would
// seldom lie close enough for the rounding of their sum to matter.
ExtendedImage ExtendedCaseGenerator::partner_for(ExtendedImage a) {
  std::uint64_t bits = word();
  auto sign = static_cast<unsigned>(bits >> 63);
  int exponent_a = static_cast<int>(exponent_of(a));
  // Distances from |a| can leave the range of normal numbers, for example when |a| is 0; an
  // unrelated operand then replaces one with a wrapped exponent. |sign| is captured by reference,
  // so case 2 can set it first.
  auto at = [&](std::uint64_t significand, int exponent) {
    if (exponent < 1 || exponent >= static_cast<int>(kMaxExponent))
      return any_extended();
    return canonical(significand, sign, static_cast<unsigned>(exponent));
  };
  switch (bits % 8) {
    case 0: {
      // An odd multiple of half a unit of a: the sum is a tie.
      std::uint64_t odd = (word() >> (word() % 64)) | 1;
      // Between 1 and 64, since |odd| is not 0, which keeps the shift below 64. For odd = 5 the
      // width is 3 and the exponent is 62 below that of |a|: 5 * 2^61 * 2^-62 is 2.5 units of |a|.
      int width = 64 - std::countl_zero(odd);
      return at(odd << (64 - width), exponent_a - 64 + width - 1);
    }
    case 1: {
      // Alignment distances where shifting loses bits or all of them.
      constexpr int kDistances[] = {0,  1,  2,   62,  63,  64,  65,
                                    66, 67, 126, 127, 128, 129, 200};
      // The 14 must equal the number of distances listed.
      return at(word(), exponent_a - kDistances[word() % 14]);
    }
    case 2:
      // Cancellation: -a, or -a a few units off.
      sign = (a.sign_exponent >> 15) ^ 1u;
      // Adds -2 to 2 in wrapping unsigned arithmetic; canonical restores the integer bit if the
      // change crossed it.
      return at(a.significand + (word() % 5 - 2), exponent_a);
    case 3:
      // Half a unit of a and a trace that only the bits shifted out hold:
      // they alone decide between a tie and more.
      return at(kIntegerBit | (1 + word() % 3),
                exponent_a - 64 - static_cast<int>(word() % 2));
    // Clearing the low 11 bits leaves 53, the precision of a widened double.
    case 4: {
      // A coordinate of about the sum's size or smaller, as in a sum.
      std::uint64_t significand = word();
      return at(significand & ~std::uint64_t{0x7FF},
                exponent_a - static_cast<int>(word() % 80));
    }
    default:
      return any_extended();
  }
}

// Each branch yields at least 1, so the division by a count does not meet 0.
std::uint64_t ExtendedCaseGenerator::any_count() {
  std::uint64_t bits = word();
  switch (bits % 6) {
    case 0:
      return 1 + word() % 16;
    case 1:
      return std::uint64_t{1} << (word() % 64);
    case 2: {
      std::uint64_t power = std::uint64_t{1} << (1 + word() % 63);
      // The power is at least 2, so one less is still 1 or more.
      return word() % 2 ? power - 1 : power + 1;
    }
    case 3:
      // The top bit is set: counts that would turn negative in a signed conversion.
      return word() | kIntegerBit;
    default:
      return (word() >> (word() % 64)) | 1;
  }
}

// A quotient rounded to 64 bits that lands on, or next to, a point halfway
// between two doubles: where rounding twice differs from rounding once.
ExtendedImage ExtendedCaseGenerator::near_double_midpoint() {
  // The low 11 bits run from 0x3FE to 0x402, two steps either side of the tie at 0x400.
  std::uint64_t significand =
      (word() & ~std::uint64_t{0x7FF}) | (0x400 + word() % 5 - 2);
  // One time in four the value lies among the subnormal doubles or just above them; there the cut
  // may fall higher, and these low bits become a trace below it.
  int power = word() % 4 == 0 ? -1075 + static_cast<int>(word() % 60)
                              : -40 + static_cast<int>(word() % 80);
  return canonical(significand, static_cast<unsigned>(word() & 1),
                   static_cast<unsigned>(static_cast<int>(kBias) + power));
}

void ExtendedCaseGenerator::keep(ExtendedImage result) {
  constexpr std::size_t kPoolSize = 256;
  if (pool_.size() < kPoolSize) {
    pool_.push_back(result);
  } else {
    // Once 256 results are held, the oldest is overwritten, so the pool follows recent results at
    // a bounded size.
    pool_[next_kept_] = result;
    next_kept_ = (next_kept_ + 1) % kPoolSize;
  }
}

ExtendedCase ExtendedCaseGenerator::next() {
  ExtendedCase c;
  // Of 24 choices, 8 go to additions, 3 each to the division by a count and the rounding to
  // double, 2 each to comparisons, steps and products, and 1 to each other operation. Fields that
  // the operation does not read may hold defaults.
  std::uint64_t choice = word() % 24;
  if (choice >= 20) {
    // The companion's statistics: differences, products, roots.
    c.operation = choice == 20  ? ExtendedOperation::kSubtract
                  : choice < 23 ? ExtendedOperation::kMultiply
                                : ExtendedOperation::kSquareRoot;
    c.a = any_extended();
    // One time in four the factor is 0.5, so halving gets its share; a subtraction replaces this
    // operand just below.
    c.b = word() % 4 == 0 ? image_of(SoftwareExtended(0.5)) : any_extended();
    if (c.operation == ExtendedOperation::kSubtract)
      c.b = partner_for(c.a);
    return c;
  }
  if (choice < 8) {
    c.operation = ExtendedOperation::kAdd;
    c.a = any_extended();
    c.b = partner_for(c.a);
    // partner_for places its result mostly at or below the first operand's exponent, so swapping
    // lets the smaller one come first too.
    if (word() % 2)
      std::swap(c.a, c.b);
  } else if (choice < 11) {
    c.operation = ExtendedOperation::kDivideByCount;
    c.count = any_count();
    c.a = any_extended();
  } else if (choice < 12) {
    c.operation = ExtendedOperation::kDivide;
    c.a = any_extended();
    c.b = any_extended();
  } else if (choice < 15) {
    c.operation = ExtendedOperation::kToDouble;
    c.a = word() % 2 ? near_double_midpoint() : any_extended();
  } else if (choice < 16) {
    c.operation = ExtendedOperation::kFromDouble;
    c.x = any_double();
  } else if (choice < 18) {
    c.operation = ExtendedOperation::kCompare;
    c.a = any_extended();
    switch (word() % 4) {
      case 0:
        c.b = c.a;
        break;
      case 1:
        c.b = c.a;
        // Moves the significand by -1, 0 or 1. From an infinity, +1 makes a NaN; from a zero, -1
        // wraps to all ones, and canonical turns that into the largest subnormal.
        c.b.significand += word() % 3 - 1;
        c.b = canonical(c.b.significand, c.b.sign_exponent >> 15,
                        exponent_of(c.b));
        break;
      case 2:
        // Rounded to double and widened again: equal to |a| when a double can hold it, otherwise a
        // close neighbour.
        c.b = image_of(SoftwareExtended(static_cast<double>(software_of(c.a))));
        break;
      default:
        c.b = any_extended();
    }
  } else {
    c.operation = ExtendedOperation::kStep;
    c.x = any_double();
    c.y = word() % 4 ? std::abs(any_double()) : any_double();
    // Puts |z| at the rounded sum or next to it, where comparing before or after the rounding
    // matters. For 1 + 2^-60 the extended sum exceeds 1 but rounds to 1, so with z = 1 the
    // unrounded test fails and a rounded one would pass.
    double nearest =
        static_cast<double>(SoftwareExtended(c.x) + SoftwareExtended(c.y));
    switch (word() % 4) {
      case 0:
        c.z = nearest;
        break;
      case 1:
        c.z = std::nextafter(nearest, 0.0);
        break;
      case 2:
        // Doubling gives a target farther from zero, so this steps outwards for both signs.
        c.z = std::nextafter(nearest, nearest * 2);
        break;
      default:
        c.z = any_double();
    }
  }
  return c;
}

#if VELMARIT_HAS_X87

namespace {

long double x87_of(ExtendedImage image) {
  long double value = 0;
  // A long double occupies more than the ten bytes of the number; the rest is padding and stays
  // zero here.
  unsigned char bytes[sizeof value] = {};
  std::memcpy(bytes, &image.significand, 8);
  std::memcpy(bytes + 8, &image.sign_exponent, 2);
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

ExtendedImage image_of_x87(long double value) {
  ExtendedImage image;
  unsigned char bytes[sizeof value];
  // Reads back ten bytes and ignores the padding, whose content is not part of the value.
  std::memcpy(bytes, &value, sizeof value);
  std::memcpy(&image.significand, bytes, 8);
  std::memcpy(&image.sign_exponent, bytes + 8, 2);
  return image;
}

bool is_nan(ExtendedImage image) {
  // The integer bit is masked off because infinity has it set as well.
  return exponent_of(image) == kMaxExponent &&
         (image.significand & ~kIntegerBit) != 0;
}

bool same(ExtendedImage a, ExtendedImage b) {
  // Compares bits, not values: +0 and -0 differ, and so do NaNs with different payloads.
  return a.significand == b.significand && a.sign_exponent == b.sign_exponent;
}

template <typename T>
unsigned relations(T a, T b) {
  // One bit for each relation, from < at bit 0 to >= at bit 5. Equal operands give 38 (<=, == and
  // >=), and a NaN on either side gives 8, != alone.
  return unsigned{a < b} | unsigned{a <= b} << 1 | unsigned{a == b} << 2 |
         unsigned{a != b} << 3 | unsigned{a > b} << 4 | unsigned{a >= b} << 5;
}

std::string images(const ExtendedCase& c, ExtendedImage software,
                   ExtendedImage x87) {
  return describe(c) + ": software " + hex(software) + ", x87 " + hex(x87);
}

std::string doubles(const ExtendedCase& c, double software, double x87) {
  char text[100];
  std::snprintf(text, sizeof text, ": software %a, x87 %a", software, x87);
  return describe(c) + text;
}

// Bits equal, or both NaN where both operands were: which of two NaNs an
// operation returns is the one liberty the software type takes.
std::string judge(const ExtendedCase& c, bool two_nans, ExtendedImage software,
                  ExtendedImage x87) {
  if (same(software, x87) || (two_nans && is_nan(software) && is_nan(x87)))
    return {};
  return images(c, software, x87);
}

}  // namespace

// Operations with a single extended operand pass false for |two_nans|, so a NaN must then match in
// its payload as well.
std::string disagreement(const ExtendedCase& c, ExtendedImage* result) {
  switch (c.operation) {
    case ExtendedOperation::kFromDouble: {
      *result = image_of_x87(static_cast<long double>(c.x));
      return judge(c, false, image_of(SoftwareExtended(c.x)), *result);
    }
    case ExtendedOperation::kAdd: {
      *result = image_of_x87(x87_of(c.a) + x87_of(c.b));
      return judge(c, is_nan(c.a) && is_nan(c.b),
                   image_of(software_of(c.a) + software_of(c.b)), *result);
    }
    // The 64-bit significand holds a 64-bit count exactly, so the division is the one step that
    // rounds.
    case ExtendedOperation::kDivideByCount: {
      *result = image_of_x87(x87_of(c.a) / static_cast<long double>(c.count));
      return judge(c, false,
                   image_of(software_of(c.a) / SoftwareExtended(c.count)),
                   *result);
    }
    case ExtendedOperation::kSubtract: {
      *result = image_of_x87(x87_of(c.a) - x87_of(c.b));
      return judge(c, is_nan(c.a) && is_nan(c.b),
                   image_of(software_of(c.a) - software_of(c.b)), *result);
    }
    case ExtendedOperation::kMultiply: {
      *result = image_of_x87(x87_of(c.a) * x87_of(c.b));
      return judge(c, is_nan(c.a) && is_nan(c.b),
                   image_of(software_of(c.a) * software_of(c.b)), *result);
    }
    case ExtendedOperation::kSquareRoot: {
      *result = image_of_x87(std::sqrt(x87_of(c.a)));
      return judge(c, false, image_of(square_root(software_of(c.a))), *result);
    }
    case ExtendedOperation::kDivide: {
      *result = image_of_x87(x87_of(c.a) / x87_of(c.b));
      return judge(c, is_nan(c.a) && is_nan(c.b),
                   image_of(software_of(c.a) / software_of(c.b)), *result);
    }
    // The outcome is a double, so there is no new extended result; the operand goes back for
    // keeping instead.
    case ExtendedOperation::kToDouble: {
      double x87 = static_cast<double>(x87_of(c.a));
      double software = static_cast<double>(software_of(c.a));
      *result = c.a;
      // Comparing bits tells the two zeros apart and lets equal NaNs match, neither of which ==
      // would do.
      if (std::bit_cast<std::uint64_t>(x87) ==
          std::bit_cast<std::uint64_t>(software))
        return {};
      return doubles(c, software, x87);
    }
    case ExtendedOperation::kCompare: {
      *result = c.a;
      unsigned x87 = relations(x87_of(c.a), x87_of(c.b));
      unsigned software = relations(software_of(c.a), software_of(c.b));
      if (x87 == software)
        return {};
      return describe(c) + ": relations software " + std::to_string(software) +
             ", x87 " + std::to_string(x87);
    }
    case ExtendedOperation::kStep: {
      long double x87_sum =
          static_cast<long double>(c.x) + static_cast<long double>(c.y);
      SoftwareExtended software_sum =
          SoftwareExtended(c.x) + SoftwareExtended(c.y);
      *result = image_of_x87(x87_sum);
      // Tests the sum at its extended precision; the rounding to double follows from the same sum.
      bool x87_passes = x87_sum <= static_cast<long double>(c.z);
      bool software_passes = software_sum <= SoftwareExtended(c.z);
      double x87_next = static_cast<double>(x87_sum);
      double software_next = static_cast<double>(software_sum);
      bool two_nans = std::isnan(c.x) && std::isnan(c.y);
      if (x87_passes != software_passes)
        return describe(c) + ": the step test differs";
      if (std::bit_cast<std::uint64_t>(x87_next) ==
              std::bit_cast<std::uint64_t>(software_next) ||
          (two_nans && std::isnan(x87_next) && std::isnan(software_next)))
        return {};
      return doubles(c, software_next, x87_next);
    }
  }
  // Not empty, so a value outside the enum counts as a disagreement; *result is left untouched.
  return "unknown operation";
}

#endif  // VELMARIT_HAS_X87
