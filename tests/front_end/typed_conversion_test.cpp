#include "front_end/typed_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "support/test_support.h"

namespace {

std::string refusal(const std::string& text, const char* type) {
  return "Chyba: nespravny typ argumentu >" + text + "<, ocekavan typ " + type +
         "\n";
}

struct ToDoubleCase {
  const char* text;
  int status;          // 0 accepted, -1 refused
  std::uint64_t bits;  // destination afterwards, bit for bit
};

constexpr std::uint64_t kPlusZero = 0x0000000000000000;
constexpr std::uint64_t kMinusZero = 0x8000000000000000;
constexpr std::uint64_t kPlusInf = 0x7FF0000000000000;
constexpr std::uint64_t kMinusInf = 0xFFF0000000000000;

constexpr ToDoubleCase kToDoubleCases[] = {
    {"0", 0, kPlusZero},  // the one text that yields zero and succeeds
    {"0.01", 0, 0x3F847AE147AE147B},
    {"1e-2", 0, 0x3F847AE147AE147B},
    {" 0.01", 0, 0x3F847AE147AE147B},   // leading blank passed over
    {"\t0.01", 0, 0x3F847AE147AE147B},  // and a tab
    {".5", 0, 0x3FE0000000000000},
    {"5.", 0, 0x4014000000000000},
    {"5abc", 0, 0x4014000000000000},  // trailing text is ignored
    {"1e", 0, 0x3FF0000000000000},    // an 'e' without digits is not read
    {"1e+", 0, 0x3FF0000000000000},
    {"1,5", 0, 0x3FF0000000000000},  // a comma is no decimal point
    {"-2.5E1", 0, 0xC039000000000000},
    {"+2.5", 0, 0x4004000000000000},  // a leading plus is allowed
    {"1e400", 0, kPlusInf},
    {"-1e400", 0, kMinusInf},
    {"1e99999999999999999999999", 0, kPlusInf},  // huge exponents saturate
    {"1.7976931348623157e308", 0, 0x7FEFFFFFFFFFFFFF},
    {"1.7976931348623158e308", 0, 0x7FEFFFFFFFFFFFFF},   // rounds down to max
    {"1.7976931348623159e308", 0, kPlusInf},             // rounds up past max
    {"4.9406564584124654e-324", 0, 0x0000000000000001},  // least subnormal
    {"2.4703282292062328e-324", 0, 0x0000000000000001},  // just above 2^-1075
    {"2.2250738585072011e-308", 0, 0x000FFFFFFFFFFFFF},  // largest subnormal
    {"1e-310", 0, 0x000012688B70E62B},
    {"-1e-310", 0, 0x800012688B70E62B},
    {"9007199254740993", 0, 0x4340000000000000},  // tie to even, down
    {"9007199254740995", 0, 0x4340000000000002},  // tie to even, up
    {"0.000000000000000000000000000001e30", 0, 0x3FF0000000000000},
    {"10000000000000000000000000000000e-31", 0, 0x3FF0000000000000},
    {"00012.5000", 0, 0x4029000000000000},
    {"0.0", -1, kPlusZero},
    {"00", -1, kPlusZero},
    {"+0", -1, kPlusZero},
    {"0,5", -1, kPlusZero},
    {"0x10", -1, kPlusZero},  // no hexadecimal
    {"abc", -1, kPlusZero},
    {"inf", -1, kPlusZero},  // no names of infinity or NaN
    {"nan", -1, kPlusZero},
    {"", -1, kPlusZero},
    {".", -1, kPlusZero},
    {"-", -1, kPlusZero},
    {"0 ", -1, kPlusZero},
    {" 0", -1, kPlusZero},
    {"0e5", -1, kPlusZero},
    {"-0", -1, kMinusZero},  // refused, keeps its sign
    {"-0.0", -1, kMinusZero},
    {"-abc0", -1, kPlusZero},
    {"1e-400", -1, kPlusZero},
    {"-1e-400", -1, kMinusZero},
    {"2.4703282292062327e-324", -1, kPlusZero},  // at or below 2^-1075
    {"\n5", -1, kPlusZero},                      // a line feed ends the reading
};

TEST(ToDouble, Cases) {
  for (const ToDoubleCase& c : kToDoubleCases) {
    SCOPED_TRACE(std::string(">") + c.text + "<");
    double value = 1.0;
    int status = 0;
    std::string said =
        capture_stdout([&] { status = to_double(&value, c.text); });
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.bits, bits_of(value)) << std::hexfloat << value;
    EXPECT_EQ(c.status == 0 ? "" : refusal(c.text, "double"), said);
  }
}

// The reader must agree with a correctly rounded conversion on any digit
// string; glibc's strtod in the C locale is one for texts of our grammar.
TEST(ReadDecimalDouble, AgreesWithCorrectRoundingOnGeneratedTexts) {
  std::mt19937_64 generator(20261222);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t word = generator();
    std::string text;
    if (word & 1)
      text += '-';
    int digits = 1 + static_cast<int>((word >> 1) % 40);
    int point =
        static_cast<int>((word >> 8) % static_cast<unsigned>(digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point)
        text += '.';
      text += static_cast<char>('0' + generator() % 10);
    }
    int exponent = static_cast<int>(generator() % 700) - 350;
    // Appended piece by piece: gcc 12 at -O3 takes "e" + a temporary string
    // for an overlapping copy and fails the build with -Werror=restrict.
    text += 'e';
    text += std::to_string(exponent);
    SCOPED_TRACE(text);
    double expected = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(bits_of(expected), bits_of(read_decimal_double(text.c_str())));
  }
}

struct ToLongCase {
  const char* text;
  int status;
  std::int32_t value;
};

constexpr ToLongCase kToLongCases[] = {
    {"0", 0, 0},
    {"42", 0, 42},
    {" 42", 0, 42},
    {"+42", 0, 42},
    {"42abc", 0, 42},
    {"-7", 0, -7},
    {"1.9", 0, 1},
    {"\n5", 0, 5},  // unlike the double reader, any white space is passed
    {"\r\f\v 5", 0, 5},
    {"2147483647", 0, 2147483647},
    {"2147483648", 0, 2147483647},
    {"99999999999", 0, 2147483647},
    {"-2147483648", 0, -2147483647 - 1},
    {"-99999999999", 0, -2147483647 - 1},
    {"999999999999999999999999999999", 0, 2147483647},
    {"0.5", -1, 0},
    {"00", -1, 0},
    {"+0", -1, 0},
    {"-0", -1, 0},
    {"0x1A", -1, 0},
    {"abc", -1, 0},
    {"", -1, 0},
};

TEST(ToLong, Cases) {
  for (const ToLongCase& c : kToLongCases) {
    SCOPED_TRACE(std::string(">") + c.text + "<");
    std::int32_t value = 99;
    int status = 0;
    std::string said =
        capture_stdout([&] { status = to_long(&value, c.text); });
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.value, value);
    EXPECT_EQ(c.status == 0 ? "" : refusal(c.text, "long"), said);
  }
}

struct ListCase {
  const char* text;
  int status;
  const char* message;
  std::vector<double> values;  // the leading slots that must hold these
};

const ListCase kListCases[] = {
    {"1,2.5,-3", 0, "", {1, 2.5, -3}},
    {"7", 0, "", {7}},
    {"1, 2", 0, "", {1, 2}},
    {"1 ,2", 0, "", {1, 2}},
    {"0,1", 0, "", {0, 1}},
    {"1;2", 0, "", {1}},
    {"", -1, "Chyba: retezec prvku pole nulove delky\n", {}},
    {",1", -1, "Chyba: retezec prvku pole nulove delky\n", {}},
    {"1,,2", -1, "Chyba: retezec prvku pole nulove delky\n", {1}},
    {"1,", -1, "Chyba: retezec prvku pole nulove delky\n", {1}},
    {"0 ,1",
     -1,
     "Chyba: nespravny typ argumentu >0 <, ocekavan typ double\n",
     {}},
    {"1,abc,2",
     -1,
     "Chyba: nespravny typ argumentu >abc<, ocekavan typ double\n",
     {1}},
};

TEST(ParseDoubleList, Cases) {
  for (const ListCase& c : kListCases) {
    SCOPED_TRACE(std::string(">") + c.text + "<");
    std::int32_t count = -5;
    double* array = nullptr;
    int status = 0;
    std::string said = capture_stdout(
        [&] { status = parse_double_list(&count, &array, c.text); });
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.message, said);
    ASSERT_NE(nullptr, array);
    if (status == 0) {
      EXPECT_EQ(static_cast<std::int32_t>(c.values.size()), count);
    }
    for (std::size_t i = 0; i < c.values.size(); ++i)
      EXPECT_EQ(bits_of(c.values[i]), bits_of(array[i])) << "slot " << i;
    std::free(array);
  }
}

}  // namespace
