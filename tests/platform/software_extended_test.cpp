// The software extended type: known answers on every processor, and on
// x86-64 the x87 itself as the oracle for many generated operations.

#include "platform/software_extended.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "support/extended_differential.h"

namespace {

// Takes the sign and exponent first, the reverse of the member order in ExtendedImage; both are
// integers, so a swapped pair would still compile in many places.
ExtendedImage image(std::uint16_t sign_exponent, std::uint64_t significand) {
  return {significand, sign_exponent};
}

// Goes through the software type's own conversion from double, so a row built with it depends on
// that conversion as well as on the operation it names.
ExtendedImage from(double value) { return image_of(SoftwareExtended(value)); }

// Each row is one operation and the x87's answer for it, as the x86-64 build
// found it; there the rows are checked against the x87 too.
struct KnownAnswer {
  const char* name;
  ExtendedCase operation;
  // A row sets the one answer its operation needs, and KnownAnswers reads that one alone; the
  // other two keep their defaults and are not compared.
  ExtendedImage image{};   // the result of an extended operation
  double value = 0;        // the result of a rounding to double
  unsigned relations = 0;  // of a comparison: < <= == != > >=, bit 0 first
};

// Operands an operation does not use keep these defaults. KnownAnswers still converts a and b for
// each row, whatever the operation, and the all-zero image is simply +0.
ExtendedCase make_case(ExtendedOperation operation, ExtendedImage a,
                       ExtendedImage b = {}, double x = 0,
                       std::uint64_t count = 1) {
  ExtendedCase c;
  c.operation = operation;
  c.a = a;
  c.b = b;
  c.x = x;
  c.count = count;
  return c;
}

ExtendedCase add(ExtendedImage a, ExtendedImage b) {
  return make_case(ExtendedOperation::kAdd, a, b);
}

// The sum is already in extended form; the row's value is the quotient after it has been rounded
// to double.
ExtendedCase mean(ExtendedImage sum, std::uint64_t count) {
  return make_case(ExtendedOperation::kDivideByCount, sum, {}, 0, count);
}

ExtendedCase rounded(ExtendedImage a) {
  return make_case(ExtendedOperation::kToDouble, a);
}

ExtendedCase loaded(double x) {
  return make_case(ExtendedOperation::kFromDouble, {}, {}, x);
}

ExtendedCase compared(ExtendedImage a, ExtendedImage b) {
  return make_case(ExtendedOperation::kCompare, a, b);
}

const double kInf = std::numeric_limits<double>::infinity();
const double kMax = std::numeric_limits<double>::max();
// The exponent is biased by 0x3FFF and the top bit of the significand is the integer bit, stored
// explicitly, so 1.0 has exponent 0x3FFF and only bit 63 set. One unit in the last place of 1.0 is
// therefore 2^-63.
const ExtendedImage kOne = image(0x3FFF, 0x8000000000000000);
const ExtendedImage kQuietNaN = image(0x7FFF, 0xC000000000000000);
// The NaN the x87 makes itself for an invalid operation has its sign set; kQuietNaN differs from
// it in that bit alone.
const ExtendedImage kDefaultNaN = image(0xFFFF, 0xC000000000000000);
// Bits follow KnownAnswer::relations. Less sets <, <= and !=; equal sets <=, == and >=; greater
// sets !=, > and >=. Unordered leaves != as the one relation that holds.
constexpr unsigned kLess = 0b001011;
constexpr unsigned kEqual = 0b100110;
constexpr unsigned kGreater = 0b111000;
constexpr unsigned kUnordered = 0b001000;

// Near 1.0 the addend 2^-64 is half a unit, so the tie goes to the even significand and the sum
// stays 1; 3 * 2^-64 is one and a half units and goes up to two. In the mean row the sum is 1 +
// 2^-52, which doubles added one at a time would lose, since 1 + 2^-53 ties back to 1. A third of
// it ends in ...57, where a third of 1 ends in ...55.
const KnownAnswer kKnownAnswers[] = {
    {"half a unit above 1 ties to even, down", add(kOne, from(0x1p-64)), kOne},
    {"one and a half units tie to even, up", add(kOne, from(0x3p-64)),
     image(0x3FFF, 0x8000000000000002)},
    {"a tie carries into the next binade",
     add(image(0x3FFF, 0xFFFFFFFFFFFFFFFF), from(0x1p-64)),
     image(0x4000, 0x8000000000000000)},
    {"a bit far below breaks the tie",
     add(kOne, image(0x3FBF, 0x8000000000000001)),
     image(0x3FFF, 0x8000000000000001)},
    {"just under half a unit is dropped",
     add(kOne, image(0x3FBE, 0xFFFFFFFFFFFFFFFF)), kOne},
    {"a far smaller addend leaves the sum", add(kOne, from(-0x1p-200)), kOne},
    {"x - x is +0", add(from(0.1), from(-0.1)), image(0x0000, 0)},
    {"-0 + -0 is -0", add(from(-0.0), from(-0.0)), image(0x8000, 0)},
    {"+0 + -0 is +0", add(from(0.0), from(-0.0)), image(0x0000, 0)},
    {"+inf + -inf is the default NaN", add(from(kInf), from(-kInf)),
     kDefaultNaN},
    {"a NaN sum stays", add(kQuietNaN, from(1.0)), kQuietNaN},
    {"sums of doubles pass the largest double", add(from(kMax), from(kMax)),
     image(0x43FF, 0xFFFFFFFFFFFFF800)},
    {"subnormal doubles add exactly", add(from(0x1p-1074), from(0x3p-1074)),
     image(0x3BCF, 0x8000000000000000)},
    {"a signaling NaN is quieted on loading",
     loaded(std::bit_cast<double>(0x7FF0000000000001)),
     image(0x7FFF, 0xC000000000000800)},
    {"the smallest subnormal is normal here", loaded(0x1p-1074),
     image(0x3BCD, 0x8000000000000000)},
    {"halfway between doubles ties to even",
     rounded(image(0x3FFF, 1ull << 63 | 0x400)),
     {},
     1.0},
    {"above halfway rounds up",
     rounded(image(0x3FFF, 1ull << 63 | 0x401)),
     {},
     0x1.0000000000001p0},
    {"the mean of 1, 2^-53, 2^-53",
     mean(image(0x3FFF, 0x8000000000000800), 3),
     {},
     0x1.5555555555557p-2},
    {"half the smallest subnormal ties to 0",
     rounded(image(0x3BCC, 1ull << 63)),
     {},
     0.0},
    {"just above it rounds up",
     rounded(image(0x3BCC, (1ull << 63) + 1)),
     {},
     0x1p-1074},
    {"a tie between subnormals goes to even",
     rounded(image(0x3BCD, 0xC000000000000000)),
     {},
     0x2p-1074},
    {"the largest subnormal rounds up to the smallest normal",
     rounded(image(0x3C00, 0xFFFFFFFFFFFFFFFF)),
     {},
     0x1p-1022},
    {"half a unit above the largest double is infinity",
     rounded(image(0x43FE, 0xFFFFFFFFFFFFFC00)),
     {},
     kInf},
    {"just below that is the largest double",
     rounded(image(0x43FE, 0xFFFFFFFFFFFFFBFF)),
     {},
     kMax},
    {"a NaN keeps its sign and payload top",
     rounded(image(0xFFFF, 0xC000000000001800)),
     {},
     std::bit_cast<double>(0xFFF8000000000003)},
    {"+0 equals -0", compared(from(0.0), from(-0.0)), {}, 0, kEqual},
    {"a NaN is unordered with itself",
     compared(kQuietNaN, kQuietNaN),
     {},
     0,
     kUnordered},
    {"the unrounded step sum passes its rounding",
     compared(image(0x3FFF, 0x8000000000000400), from(1.0)),
     {},
     0,
     kGreater},
    {"negatives order by magnitude",
     compared(from(-2.0), image(0xBFFF, 0xFFFFFFFFFFFFFFFF)),
     {},
     0,
     kLess},
    {"subnormals below normals",
     compared(image(0x0000, 0x7FFFFFFFFFFFFFFF), image(0x0001, 1ull << 63)),
     {},
     0,
     kLess},
};

TEST(SoftwareExtended, KnownAnswers) {
  for (const KnownAnswer& row : kKnownAnswers) {
    SCOPED_TRACE(row.name);
    const ExtendedCase& c = row.operation;
    SoftwareExtended a = software_of(c.a);
    SoftwareExtended b = software_of(c.b);
    switch (c.operation) {
      case ExtendedOperation::kAdd: {
        ExtendedImage got = image_of(a + b);
        // The images are compared as integers, so +0 and -0 count as different and a NaN must
        // match in sign and payload.
        EXPECT_EQ(row.image.sign_exponent, got.sign_exponent);
        EXPECT_EQ(row.image.significand, got.significand);
        break;
      }
      case ExtendedOperation::kFromDouble: {
        ExtendedImage got = image_of(SoftwareExtended(c.x));
        EXPECT_EQ(row.image.sign_exponent, got.sign_exponent);
        EXPECT_EQ(row.image.significand, got.significand);
        break;
      }
      case ExtendedOperation::kDivideByCount:
      case ExtendedOperation::kToDouble: {
        // Both operations end in the same rounding to double; a mean is first divided in extended
        // precision, so it is rounded twice.
        SoftwareExtended value = c.operation == ExtendedOperation::kToDouble
                                     ? a
                                     : a / SoftwareExtended(c.count);
        // Compared as bits: == on doubles would take -0 for +0 and would reject the NaN row even
        // when it is right.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(row.value),
                  std::bit_cast<std::uint64_t>(static_cast<double>(value)))
            << static_cast<double>(value);
        break;
      }
      case ExtendedOperation::kCompare: {
        // Each operator is called on its own and gets its own bit, so one that disagrees with the
        // others shows up; for a NaN, <= must not be derived as the opposite of >.
        unsigned got = unsigned{a < b} | unsigned{a <= b} << 1 |
                       unsigned{a == b} << 2 | unsigned{a != b} << 3 |
                       unsigned{a > b} << 4 | unsigned{a >= b} << 5;
        EXPECT_EQ(row.relations, got);
        break;
      }
      // A row whose operation has no case above fails here instead of passing with nothing
      // compared.
      default:
        ADD_FAILURE() << "no known answer for this operation";
    }
#if VELMARIT_HAS_X87
    ExtendedImage ignored;
    // With the checks above, a row passes only when the table, the software type and the x87
    // agree, so a mistyped answer is caught too. The image written here is not needed.
    EXPECT_EQ("", disagreement(c, &ignored));
#endif
  }
}

#if VELMARIT_HAS_X87
// Operations compared with the x87; the long CTest run raises it to 10^8.
std::uint64_t operations_to_compare() {
  // Text that is no number gives 0 operations, and the test then fails, because each tally must be
  // greater than 0.
  const char* text = std::getenv("VELMARIT_EXTENDED_OPERATIONS");
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 3'000'000;
}
#endif

TEST(SoftwareExtended, AgreesWithTheX87OnGeneratedOperations) {
#if !VELMARIT_HAS_X87
  GTEST_SKIP() << "no x87 here to compare with";
#else
  const std::uint64_t operations = operations_to_compare();
  ExtendedCaseGenerator generator(0x5EED0FE87E4DED);
  std::uint64_t tally[kExtendedOperations] = {};
  std::uint64_t nans = 0;
  std::uint64_t infinities = 0;
  std::uint64_t zeros = 0;
  std::uint64_t mismatches = 0;
  auto started = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < operations; ++i) {
    ExtendedCase c = generator.next();
    ExtendedImage result;
    std::string differs = disagreement(c, &result);
    // The count goes up for each operation that differs, as && reaches it only then, but just the
    // first ten are printed. A failure added here does not stop the loop.
    if (!differs.empty() && ++mismatches <= 10)
      ADD_FAILURE() << differs;
    ++tally[static_cast<int>(c.operation)];
    unsigned exponent = result.sign_exponent & 0x7FFF;
    // With all exponent bits set, a significand of bit 63 alone is an infinity and anything else
    // is counted as a NaN. The mask above dropped the sign, so both signs count.
    nans += exponent == 0x7FFF && result.significand != 1ull << 63;
    infinities += exponent == 0x7FFF && result.significand == 1ull << 63;
    zeros += exponent == 0 && result.significand == 0;
    // Only results of the remaining, arithmetic operations go back to the generator; a rounding, a
    // comparison or a loaded double does not.
    if (c.operation != ExtendedOperation::kToDouble &&
        c.operation != ExtendedOperation::kCompare &&
        c.operation != ExtendedOperation::kFromDouble)
      generator.keep(result);
  }
  std::chrono::duration<double> seconds =
      std::chrono::steady_clock::now() - started;
  std::printf("%llu operations compared in %.1f s, %llu mismatches\n",
              static_cast<unsigned long long>(operations), seconds.count(),
              static_cast<unsigned long long>(mismatches));
  EXPECT_EQ(0u, mismatches);
  // Agreement means little if some kinds hardly ran. With 3,000,000 operations each kind must come
  // up more than 60,000 times, and NaNs, infinities and zeros more than 3,000 times each.
  for (int kind = 0; kind < kExtendedOperations; ++kind)
    EXPECT_GT(tally[kind], operations / 50) << "operation " << kind;
  EXPECT_GT(nans, operations / 1000);
  EXPECT_GT(infinities, operations / 1000);
  EXPECT_GT(zeros, operations / 1000);
#endif
}

}  // namespace
