/*
 * Holds the portable 128-bit pair against the compiler's built-in 128-bit integers, and checks
 * Uint128 and Int128 against fixed answers. HalfGenerator draws the 64-bit halves, each operand is
 * built from them in both forms, and the results of every operation tried must match bit for bit.
 * Where the compiler has no such integers the comparison is skipped and the fixed answers remain.
 */
#include "platform/wide_integers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

// Halves weighted towards the values where carries, borrows and shifts
// across the middle decide: zero, one, all ones, single bits and their
// neighbours, and anything.
class HalfGenerator {
 public:
  explicit HalfGenerator(std::uint64_t seed) : random_(seed) {}

  std::uint64_t next() {
    switch (random_() % 6) {
      case 0:
        return 0;
      case 1:
        return ~std::uint64_t{0} - random_() % 2;
      case 2:
        return std::uint64_t{1} << (random_() % 64);
      case 3:
        return (std::uint64_t{1} << (random_() % 64)) - 1;
      case 4:
        // Gives values of varied width: a shift of 60 leaves at most 4 bits. The shift stays below
        // 64, beyond which it would be undefined.
        return random_() >> (random_() % 64);
      default:
        return random_();
    }
  }

  // Covers 0 to 127, the shifts a 128-bit integer defines; from 64 on, bits pass wholly from one
  // half to the other.
  unsigned shift() { return static_cast<unsigned>(random_() % 128); }

 private:
  std::mt19937_64 random_;
};

TEST(WideIntegers, PortablePairGivesTheBitsOfTheBuiltInTypes) {
#if !defined(__SIZEOF_INT128__)
  GTEST_SKIP() << "no built-in 128-bit integers to hold the pair against";
#else
  using Built = unsigned __int128;
  using SignedBuilt = __int128;
  auto built = [](PortableUint128 value) {
    return Built{value.high()} << 64 | value.low();
  };
  auto same = [&](PortableUint128 value, Built expected) {
    return built(value) == expected;
  };
  // Compares two's complement bits, so the sign needs no separate check.
  auto same_signed = [&](PortableInt128 value, SignedBuilt expected) {
    return built(value.bits()) == static_cast<Built>(expected);
  };
  HalfGenerator generate(20260101);
  for (int trial = 0; trial < 200000; ++trial) {
    PortableUint128 a{generate.next(), generate.next()};
    PortableUint128 b{generate.next(), generate.next()};
    if (trial % 4 == 0)
      b = PortableUint128{generate.next()};  // a 64-bit divisor, as most are
    Built x = built(a);
    Built y = built(b);
    unsigned shift = generate.shift();
    SCOPED_TRACE(trial);
    ASSERT_TRUE(same(a + b, x + y));
    ASSERT_TRUE(same(a - b, x - y));
    ASSERT_TRUE(same(a * b, x * y));
    // Two 64-bit factors can need all 128 bits of the product, so the carries into the high half
    // show here.
    ASSERT_TRUE(
        same(PortableUint128{a.low()} * b.low(), Built{a.low()} * b.low()));
    ASSERT_TRUE(same(a | b, x | y));
    ASSERT_TRUE(same(a & b, x & y));
    ASSERT_TRUE(same(a << shift, x << shift));
    ASSERT_TRUE(same(a >> shift, x >> shift));
    ASSERT_EQ(a < b, x < y);
    ASSERT_EQ(a == b, x == y);
    ASSERT_EQ(a >= b, x >= y);
    ASSERT_EQ(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(x));
    // Division by zero is undefined for the built-in type, so such pairs skip both checks.
    if (y != 0) {
      ASSERT_TRUE(same(a / b, x / y));
      ASSERT_TRUE(same(a % b, x % y));
    }

    // The % binds tighter than <<, so the shift is 0 to 62. The magnitude is then at most 2^125,
    // and the built-in sum, difference and quotient cannot overflow.
    auto p = PortableInt128{static_cast<std::int64_t>(a.low())} << shift % 63;
    auto q = PortableInt128{static_cast<std::int64_t>(b.low())};
    auto s = static_cast<SignedBuilt>(static_cast<std::int64_t>(a.low()))
             << shift % 63;
    auto t = static_cast<SignedBuilt>(static_cast<std::int64_t>(b.low()));
    ASSERT_TRUE(same_signed(p + q, s + t));
    ASSERT_TRUE(same_signed(p - q, s - t));
    // Wrapping, as the pair does; the built-in signed product would overflow.
    ASSERT_TRUE(
        same_signed(p * q, static_cast<SignedBuilt>(static_cast<Built>(s) *
                                                    static_cast<Built>(t))));
    ASSERT_EQ(p < q, s < t);
    ASSERT_EQ(p == q, s == t);
    if (t != 0) {
      ASSERT_TRUE(same_signed(p / q, s / t));
      ASSERT_TRUE(same_signed(p % q, s % t));
    }
    // An unsigned half with its top bit set must stay positive rather than be sign-extended.
    ASSERT_TRUE(same_signed(PortableInt128{b.low()}, SignedBuilt{b.low()}));
  }
#endif
}

// Known answers that hold on every processor, the 32-bit ones included.
TEST(WideIntegers, KnownAnswers) {
  const Uint128 two_to_64 = Uint128{1} << 64;
  EXPECT_EQ(static_cast<std::uint64_t>(two_to_64 >> 64), 1u);
  EXPECT_EQ(static_cast<std::uint64_t>(two_to_64 - 1), ~std::uint64_t{0});
  // (2^64 - 1)^2 is 2^128 - 2^65 + 1: the high half is 2^64 - 2 and the low half 1.
  const Uint128 max_square = Uint128{~std::uint64_t{0}} * ~std::uint64_t{0};
  EXPECT_EQ(static_cast<std::uint64_t>(max_square >> 64),
            ~std::uint64_t{0} - 1);
  EXPECT_EQ(static_cast<std::uint64_t>(max_square), 1u);
  EXPECT_EQ(static_cast<std::uint64_t>(max_square / ~std::uint64_t{0}),
            ~std::uint64_t{0});
  EXPECT_EQ(static_cast<std::uint64_t>((max_square + 5) % ~std::uint64_t{0}),
            5u);
  // The division is done before the shift: 3 * 2^64 + 2 over 3 is 2^64, remainder 2.
  EXPECT_EQ(static_cast<std::uint64_t>((two_to_64 * 3 + 2) / 3 >> 64), 1u);
  EXPECT_EQ(static_cast<std::uint64_t>((two_to_64 * 3 + 2) % 3), 2u);
  // Unsigned subtraction wraps, so 0 - 1 is 2^128 - 1.
  EXPECT_TRUE(Uint128{0} - 1 > two_to_64);

  const Int128 minus_seven{std::int64_t{-7}};
  EXPECT_TRUE(minus_seven < Int128{0});
  // Division truncates towards zero and the remainder takes the dividend's sign: -7 is 2 * -3 - 1.
  EXPECT_EQ(static_cast<std::uint64_t>(minus_seven / Int128{2}),
            static_cast<std::uint64_t>(std::int64_t{-3}));
  EXPECT_EQ(static_cast<std::uint64_t>(minus_seven % Int128{2}),
            static_cast<std::uint64_t>(std::int64_t{-1}));
  // 2^100 has an empty low half, so only a comparison that looks at the high half first puts it
  // above 2^64 - 1.
  EXPECT_TRUE((Int128{std::int64_t{1}} << 100) > Int128{~std::uint64_t{0}});
  EXPECT_TRUE((minus_seven << 100) < Int128{std::int64_t{-1}} << 99);
}

}  // namespace
