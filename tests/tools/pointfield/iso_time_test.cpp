// ISO 8601 times as unix seconds, MJD and JD: each rounded once from its
// exact value, and written back in a form that reads back to the same
// double.

#include "iso_time.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "platform/wide_integers.h"

namespace {

std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

struct ParseCase {
  const char* text;
  TimeUnit unit;
  TimeVerdict verdict;
  double value;
};

constexpr TimeUnit kUnix = TimeUnit::kUnix;
constexpr TimeUnit kMjd = TimeUnit::kMjd;
constexpr TimeUnit kJd = TimeUnit::kJd;
constexpr TimeVerdict kRead = TimeVerdict::kRead;
constexpr TimeVerdict kNot = TimeVerdict::kNotATime;

const ParseCase kParseCases[] = {
    {"1970-01-01", kUnix, kRead, 0},
    {"2000-01-01T12:00:00Z", kUnix, kRead, 946728000},
    {"2000-01-01T12:00:00Z", kMjd, kRead, 51544.5},
    {"2000-01-01T12:00:00Z", kJd, kRead, 2451545},
    {"1858-11-17T00:00:00Z", kMjd, kRead, 0},
    {"1858-11-17T00:00:00Z", kJd, kRead, 2400000.5},
    {"2000-01-01t12:00z", kUnix, kRead, 946728000},    // lower case, no seconds
    {"2000-01-01 12:00:00", kUnix, kRead, 946728000},  // pandas, R: a blank
    // Zones: local time is UTC plus the offset.
    {"2000-01-01T13:00:00+01:00", kUnix, kRead, 946728000},
    {"2000-01-01T13:00:00+0100", kUnix, kRead, 946728000},
    {"2000-01-01T13:00:00+01", kUnix, kRead, 946728000},
    {"2000-01-01T06:30:00-05:30", kUnix, kRead, 946728000},
    {"2000-01-01T12:00:00+01:0", kUnix, kNot, 0},
    {"2000-01-01T12:00:00+1", kUnix, kNot, 0},
    {"2000-01-01T12:00:00+24:00", kUnix, kNot, 0},
    // Fractions, any number of digits, rounded once.
    {"1970-01-01T00:00:00.1Z", kUnix, kRead, 0.1},
    {"1969-12-31T23:59:59.5Z", kUnix, kRead, -0.5},
    {"1969-12-31T23:59:59.9Z", kUnix, kRead, -0.1},
    {"1970-01-01T00:00:00.1Z", kMjd, kRead, 40587 + 1 / 864000.0},
    {"2024-03-01T00:00:00.", kUnix, kNot, 0},
    // The calendar's days, from the library.
    {"2024-02-29", kUnix, kRead, 1709164800},
    {"2023-02-29", kUnix, kNot, 0},
    {"1900-02-29", kUnix, kNot, 0},
    {"2000-02-29", kUnix, kRead, 951782400},
    {"0000-01-01", kUnix, kRead, -62167219200},
    {"9999-12-31T23:59:59Z", kUnix, kRead, 253402300799},
    {"2024-13-01", kUnix, kNot, 0},
    {"2024-00-10", kUnix, kNot, 0},
    {"2024-1-01", kUnix, kNot, 0},
    {"20240101", kUnix, kNot, 0},
    {"2024-01-01T24:00:00", kUnix, kNot, 0},
    {"2024-01-01T12:60:00", kUnix, kNot, 0},
    {"2024-01-01T12", kUnix, kNot, 0},
    {"2024-01-01T12:00:00ZZ", kUnix, kNot, 0},
    {"2024-01-01X12:00", kUnix, kNot, 0},
    // Leap seconds are named as such.
    {"2016-12-31T23:59:60Z", kUnix, TimeVerdict::kLeapSecond, 0},
    {"2016-12-31T23:59:60.5Z", kMjd, TimeVerdict::kLeapSecond, 0},
    {"2016-12-31T23:59:61Z", kUnix, kNot, 0},
};

TEST(ParseIsoTime, Cases) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.text);
    double value = 0;
    TimeVerdict verdict = parse_iso_time(c.text, c.unit, &value);
    EXPECT_EQ(static_cast<int>(c.verdict), static_cast<int>(verdict));
    if (verdict == kRead && c.verdict == kRead) {
      EXPECT_EQ(bits(c.value), bits(value)) << std::hexfloat << value;
    }
  }
}

// A fraction of many digits is rounded once with the rest of the time.
TEST(ParseIsoTime, LongFractions) {
  struct {
    std::string fraction;
    TimeUnit unit;
    const char* value;  // the exact value, which strtod rounds once
  } const cases[] = {
      {std::string(330, '0') + "1", kUnix, "1e-331"},  // subnormal
      {std::string(1000, '0') + "1", kUnix, "0"},      // below them all
      // Half an ulp of 1.5e9 and a digit more, 800 places on: up.
      {"00000011920928955078125" + std::string(800, '0') + "1", kUnix,
       "1500000000.0000002384185791015625"},
      {"00000011920928955078125", kUnix, "1500000000"},  // the tie: even
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string seconds =
        c.fraction.substr(0, 1) == "0" && c.value[0] == '1' && c.value[1] == '5'
            ? "2017-07-14T02:40:00."
            : "1970-01-01T00:00:00.";
    double value = -1;
    ASSERT_EQ(static_cast<int>(kRead),
              static_cast<int>(
                  parse_iso_time(seconds + c.fraction + "Z", c.unit, &value)));
    EXPECT_EQ(bits(std::strtod(c.value, nullptr)), bits(value))
        << std::hexfloat << value;
  }
}

using Wide = Int128;

// Whether |value| is the double nearest to numerator / denominator (both
// positive), ties to even, by exact integer comparisons; |value| must be
// at least 1 so that everything fits 127 bits.
bool rounded_once(Wide numerator, Wide denominator, double value) {
  int exponent = 0;
  double fraction = std::frexp(value, &exponent);
  Wide mantissa = static_cast<std::int64_t>(std::ldexp(fraction, 53));
  int shift = 53 - exponent;  // value = mantissa / 2^shift
  Wide scaled = 2 * numerator * (Wide{1} << shift);
  Wide low = (2 * mantissa - 1) * denominator;
  Wide high = (2 * mantissa + 1) * denominator;
  if (scaled < low || scaled > high)
    return false;
  return (scaled != low && scaled != high) || mantissa % 2 == 0;
}

// Times drawn from raw 64-bit words: each one's exact value in each unit
// against its reading, and against the sum a plain double computation
// would round twice.
TEST(ParseIsoTime, RoundsTheExactValueOnce) {
  std::mt19937_64 random(19);
  int plain_differs = 0;
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t word = random();
    auto year = static_cast<int>(1 + word % 9998);
    auto month = static_cast<int>(1 + (word >> 14) % 12);
    auto day = static_cast<int>(1 + (word >> 18) % 28);
    auto hour = static_cast<int>((word >> 23) % 24);
    auto minute = static_cast<int>((word >> 28) % 60);
    auto second = static_cast<int>((word >> 34) % 60);
    auto digits = static_cast<int>((word >> 40) % 7);
    std::uint64_t fraction = random() % 1000000;
    for (int d = digits; d < 6; ++d)
      fraction /= 10;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year,
                  month, day, hour, minute, second);
    std::string stamp = text;
    if (digits > 0) {
      std::snprintf(text, sizeof text, ".%0*llu", digits,
                    static_cast<unsigned long long>(fraction));
      stamp += text;
    }
    // Seconds since 1970 by the civil-from-days arithmetic, apart from the
    // library's.
    int y = month <= 2 ? year - 1 : year;
    int era = (y >= 0 ? y : y - 399) / 400;
    int year_of_era = y - era * 400;
    int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    std::int64_t days = std::int64_t{era} * 146097 + day_of_era - 719468;
    std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    Wide scale = 1;
    for (int d = 0; d < digits; ++d)
      scale = scale * 10;

    struct {
      TimeUnit unit;
      std::int64_t epoch;
      std::int64_t divisor;
    } const units[] = {{kUnix, 0, 1},
                       {kMjd, std::int64_t{40587} * 86400, 86400},
                       {kJd, std::int64_t{2440587} * 86400 + 43200, 86400}};

    for (const auto& u : units) {
      SCOPED_TRACE(stamp);
      double value = 0;
      ASSERT_EQ(static_cast<int>(kRead),
                static_cast<int>(parse_iso_time(stamp, u.unit, &value)));
      Wide numerator =
          Wide{seconds + u.epoch} * scale + static_cast<Wide>(fraction);
      Wide denominator = Wide{u.divisor} * scale;
      bool negative = numerator < 0;
      if (negative)
        numerator = -numerator;
      if (std::fabs(value) < 1)
        continue;
      ASSERT_TRUE(rounded_once(numerator, denominator, std::fabs(value)))
          << std::hexfloat << value;
      EXPECT_EQ(negative, std::signbit(value));
      double plain =
          (static_cast<double>(seconds + u.epoch) +
           static_cast<double>(fraction) /
               static_cast<double>(static_cast<std::int64_t>(scale))) /
          static_cast<double>(u.divisor);
      plain_differs += bits(plain) != bits(value);
    }
  }
  // The cases this test is for: a plain computation rounds twice.
  EXPECT_GT(plain_differs, 1000);
}

// |digits| (a whole number in decimal) times |factor|.
std::string times(const std::string& digits, int factor) {
  std::string product;
  long carry = 0;
  for (std::size_t i = digits.size(); i-- > 0;) {
    long d = (digits[i] - '0') * long{factor} + carry;
    product.insert(product.begin(), static_cast<char>('0' + d % 10));
    carry = d / 10;
  }
  for (; carry > 0; carry /= 10)
    product.insert(product.begin(), static_cast<char>('0' + carry % 10));
  return product;
}

// Days of MJD after 1970 halfway between two doubles, as times: exactly the tie
// goes to the even double, and the tie and a last digit far beyond every
// digit a double needs goes up, however many digits lie between.
TEST(ParseIsoTime, TiesAndTheDigitsBeyondThem) {
  if (std::numeric_limits<long double>::digits < 64)
    GTEST_SKIP() << "no wider type holds the point halfway";
  std::mt19937_64 random(29);
  for (int i = 0; i < 2000; ++i) {
    double below =
        std::ldexp(static_cast<double>(random() >> 11), -53) * 2900000.0 +
        40588;
    double above = std::nextafter(below, HUGE_VAL);
    long double halfway =
        (static_cast<long double>(below) + static_cast<long double>(above)) / 2;
    char exact[160];
    std::snprintf(exact, sizeof exact, "%.70Lf", halfway);
    std::string text = exact;
    std::size_t point = text.find('.');
    std::string fraction = text.substr(point + 1);
    // Days as seconds: whole.fraction x 86400, with 70 digits after the
    // point, and seconds since 1970.
    std::string product = times(text.substr(0, point) + fraction, 86400);
    std::string seconds_fraction = product.substr(product.size() - 70);
    long long seconds =
        std::atoll(product.substr(0, product.size() - 70).c_str()) -
        40587LL * 86400;
    auto day = static_cast<long>(seconds / 86400);
    auto second = static_cast<long>(seconds % 86400);
    // Proleptic Gregorian days from 1970 to a date (civil_from_days).
    long z = day + 719468;
    long era = z / 146097;
    long day_of_era = z - era * 146097;
    long year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 -
                        day_of_era / 146096) /
                       365;
    long day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    long mp = (5 * day_of_year + 2) / 153;
    long day_of_month = day_of_year - (153 * mp + 2) / 5 + 1;
    long month = mp < 10 ? mp + 3 : mp - 9;
    long year = year_of_era + era * 400 + (month <= 2);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04ld-%02ld-%02ldT%02ld:%02ld:%02ld.",
                  year, month, day_of_month, second / 3600, second / 60 % 60,
                  second % 60);
    SCOPED_TRACE(std::string(stamp) + seconds_fraction);
    double tie = 0;
    ASSERT_EQ(static_cast<int>(kRead),
              static_cast<int>(
                  parse_iso_time(stamp + seconds_fraction + "Z", kMjd, &tie)));
    double even = (bits(below) & 1) == 0 ? below : above;
    EXPECT_EQ(bits(even), bits(tie)) << std::hexfloat << tie;
    double up = 0;
    ASSERT_EQ(static_cast<int>(kRead),
              static_cast<int>(parse_iso_time(
                  stamp + seconds_fraction + std::string(900, '0') + "1Z", kMjd,
                  &up)));
    EXPECT_EQ(bits(above), bits(up)) << std::hexfloat << up;
  }
}

// Every double of a unit's years, written and read again, is the same
// double: uniform over the years, near 1970 and the epochs, and raw bit
// patterns (mostly tiny, with long fractions).
TEST(AppendIsoTime, ReadsBackToTheSameDouble) {
  std::mt19937_64 random(23);

  struct {
    TimeUnit unit;
    double low;
    double high;
  } const units[] = {{kUnix, -62167219200.0, 253402300800.0},
                     {kMjd, -678941.0, 2973484.0},
                     {kJd, 1721059.5, 5373484.5}};

  int written_as_time = 0;
  for (const auto& u : units) {
    for (int i = 0; i < 40000; ++i) {
      std::uint64_t word = random();
      double value;
      switch (i % 4) {
        case 0:
          value = u.low + (u.high - u.low) *
                              std::ldexp(static_cast<double>(word >> 11), -53);
          break;
        case 1:  // a few ulps from a whole second or day
          value = std::nextafter(
              static_cast<double>(static_cast<std::int64_t>(word % 100000)) -
                  50000,
              (word >> 40) % 2 ? HUGE_VAL : -HUGE_VAL);
          break;
        case 2:
          value = std::bit_cast<double>(word);
          break;
        default:
          value = std::bit_cast<double>((word & 0x800FFFFFFFFFFFFF) |
                                        ((0x3C0 + (word >> 52) % 0x90) << 52));
          break;
      }
      std::string text;
      append_iso_time(value, u.unit, &text);
      SCOPED_TRACE(text);
      double again = 0;
      if (text.back() == 'Z') {
        ++written_as_time;
        ASSERT_EQ(static_cast<int>(kRead),
                  static_cast<int>(parse_iso_time(text, u.unit, &again)));
        ASSERT_EQ(bits(value), bits(again))
            << std::hexfloat << value << " " << again;
      } else {
        // Outside the years, -0, NaN and inf: a number.
        EXPECT_TRUE(!(value >= u.low && value < u.high) ||
                    (value == 0 && std::signbit(value)))
            << std::hexfloat << value;
      }
    }
  }
  EXPECT_GT(written_as_time, 60000);
}

TEST(AppendIsoTime, Forms) {
  struct {
    double value;
    TimeUnit unit;
    const char* text;
  } const cases[] = {
      {946728000, kUnix, "2000-01-01T12:00:00Z"},
      {51544.5, kMjd, "2000-01-01T12:00:00Z"},
      {2451545, kJd, "2000-01-01T12:00:00Z"},
      {-0.5, kUnix, "1969-12-31T23:59:59.5Z"},
      {0.1, kUnix, "1970-01-01T00:00:00.1Z"},
      {59000.1, kMjd, "2020-05-31T02:24:00Z"},
      {-62167219200, kUnix, "0000-01-01T00:00:00Z"},
      {-62167219200.5, kUnix, "-62167219200.5"},  // before the year 0000
      {253402300800, kUnix, "253402300800"},      // after 9999
      {-0.0, kMjd, "-0"},
      {std::nan(""), kJd, "nan"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text;
    append_iso_time(c.value, c.unit, &text);
    EXPECT_EQ(c.text, text);
  }
}

}  // namespace
