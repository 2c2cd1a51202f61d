#include "iso_time.h"

#include <date/date.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "coordinate_text.h"

namespace {

constexpr std::int64_t kDaySeconds = 86400;

// A unit's count in seconds is the unix seconds plus |seconds|, and the
// count itself that divided by |divisor|.
struct UnitEpoch {
  std::int64_t seconds;
  std::int64_t divisor;
};

UnitEpoch epoch_of(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::kMjd:
      return {40587 * kDaySeconds, kDaySeconds};
    case TimeUnit::kJd:
      return {2440587 * kDaySeconds + kDaySeconds / 2, kDaySeconds};
    default:
      return {0, 1};
  }
}

// Past this many significant digits of a quotient, only whether any digit
// after them is not zero can change the rounding: no double, and no point
// halfway between two, has more than 767.
constexpr long kQuotientDigits = 800;

// The significant digits that a point halfway between two doubles of the
// magnitude 10^|power| may have, and a few more: such a point is an odd
// multiple of 2^(e-53) for the binary exponent e, whose decimal form has
// at most 17 + 0.7 x (53 - e) digits.
long digits_that_matter(long power) {
  // log2(10) is 3.3219...: a factor on the safe side of it either way.
  double factor = power < 0 ? 3.33 : 3.32;
  double least_exponent = std::floor(static_cast<double>(power) * factor) - 2;
  double digits = 20 + std::ceil(0.7 * std::max(0.0, 53 - least_exponent));
  return static_cast<long>(std::min(digits, double{kQuotientDigits}));
}

// The decimal text |digits|, scaled by 10^-|scale|, with its sign, rounded
// once; underflow gives the zero or subnormal that strtod rounds to.
double rounded_decimal(bool negative, const std::string& digits, long scale) {
  std::string text = negative ? "-" : "";
  text += digits;
  text += 'e';
  text += std::to_string(-scale);
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(),
                                      value, std::chars_format::general);
  if (error == std::errc::result_out_of_range)
    value = std::strtod(text.c_str(), nullptr);
  return value;
}

// ±(|whole| + 0.|fraction|) / |divisor|, rounded once.  A divisor other
// than 1 is divided out digit by digit, exactly as far as the rounding can
// tell: up to the digits that matter, and then whether any is left.
double rounded_quotient(bool negative, std::uint64_t whole,
                        std::string_view fraction, std::int64_t divisor) {
  std::string integer = std::to_string(whole);
  std::string dividend = integer;
  dividend.append(fraction);
  auto scale = static_cast<long>(fraction.size());
  if (divisor == 1)
    return rounded_decimal(negative, dividend, scale);
  std::string quotient;
  std::int64_t remainder = 0;
  long significant = 0;
  long cap = kQuotientDigits;
  auto divide_digit = [&](int digit) {
    remainder = remainder * 10 + digit;
    auto next = static_cast<char>('0' + remainder / divisor);
    remainder %= divisor;
    if (significant == 0 && next != '0') {
      // Quotient digit i weighs what dividend digit i does.
      long power = static_cast<long>(integer.size()) - 1 -
                   static_cast<long>(quotient.size());
      cap = digits_that_matter(power);
    }
    if (significant > 0 || next != '0')
      ++significant;
    quotient.push_back(next);
  };
  std::size_t used = 0;
  for (; used < dividend.size() && significant < cap; ++used)
    divide_digit(dividend[used] - '0');
  bool rest = dividend.find_first_not_of('0', used) != std::string::npos;
  scale -= static_cast<long>(dividend.size() - used);
  while (!rest && remainder != 0 && significant < cap) {
    divide_digit(0);
    ++scale;
  }
  if (rest || remainder != 0) {
    quotient.push_back('1');  // stands for every digit left
    ++scale;
  }
  return rounded_decimal(negative, quotient, scale);
}

// 10^k - |fraction| as k digits, k its length; |fraction| is not all zeros.
std::string complement(std::string_view fraction) {
  std::string result(fraction);
  std::size_t last = result.find_last_not_of('0');
  for (std::size_t i = 0; i < last; ++i)
    result[i] = static_cast<char>('9' - (result[i] - '0'));
  result[last] = static_cast<char>('0' + 10 - (result[last] - '0'));
  return result;
}

bool read_digits(std::string_view text, std::size_t at, std::size_t count,
                 int* value) {
  if (at + count > text.size())
    return false;
  *value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    *value = *value * 10 + (text[i] - '0');
  }
  return true;
}

// The zone after a time: Z, or a sign and hh, hhmm or hh:mm.  Fills
// *offset with the seconds it is ahead of UTC.
bool read_zone(std::string_view zone, std::int64_t* offset) {
  *offset = 0;
  if (zone.empty())
    return true;
  if (zone == "Z" || zone == "z")
    return true;
  if (zone[0] != '+' && zone[0] != '-')
    return false;
  int hours = 0;
  int minutes = 0;
  if (!read_digits(zone, 1, 2, &hours))
    return false;
  std::string_view rest = zone.substr(3);
  if (!rest.empty() && rest[0] == ':' && rest.size() > 1)
    rest.remove_prefix(1);
  if (!rest.empty() && (rest.size() != 2 || !read_digits(rest, 0, 2, &minutes)))
    return false;
  if (hours > 23 || minutes > 59)
    return false;
  *offset = (zone[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  return true;
}

// The days of the calendar from 0000-01-01 up to 9999-12-31, counted from
// 1970-01-01, as the library's sys_days counts them.
std::int64_t days_of(const date::year_month_day& day) {
  return date::sys_days(day).time_since_epoch().count();
}

const std::int64_t kFirstDay = days_of(date::year{0} / 1 / 1);
const std::int64_t kDayAfterLast = days_of(date::year{10000} / 1 / 1);

// The limits of the times append_iso_time writes, in |unit|: exact, since
// each is a whole number of seconds well below 2^53 (or half a day).
double unit_limit(std::int64_t day, TimeUnit unit) {
  UnitEpoch epoch = epoch_of(unit);
  auto seconds = static_cast<double>(day * kDaySeconds + epoch.seconds);
  return seconds / static_cast<double>(epoch.divisor);
}

// |digits| (a whole number) times |factor|, in decimal.
std::string times(const std::string& digits, std::int64_t factor) {
  std::string product(digits.size(), '0');
  std::int64_t carry = 0;
  for (std::size_t i = digits.size(); i-- > 0;) {
    std::int64_t d = (digits[i] - '0') * factor + carry;
    product[i] = static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  return carry == 0 ? product : std::to_string(carry) + product;
}

// YYYY-MM-DDThh:mm:ss[.fraction]Z for |whole| + 0.|fraction| seconds since
// 1970.
std::string time_text(std::int64_t whole, const std::string& fraction) {
  std::int64_t day = whole / kDaySeconds;
  if (whole % kDaySeconds < 0)
    --day;
  std::int64_t second = whole - day * kDaySeconds;
  date::year_month_day calendar_day{
      date::sys_days{date::days{static_cast<int>(day)}}};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02d",
                static_cast<int>(calendar_day.year()),
                static_cast<unsigned>(calendar_day.month()),
                static_cast<unsigned>(calendar_day.day()),
                static_cast<int>(second / 3600),
                static_cast<int>(second / 60 % 60),
                static_cast<int>(second % 60));
  std::string text = stamp;
  if (!fraction.empty()) {
    text.push_back('.');
    text.append(fraction);
  }
  text.push_back('Z');
  return text;
}

// Adds |step| (1 or -1) to the last digit of whole.digits.
void step_last_digit(int step, std::int64_t* whole, std::string* digits) {
  for (std::size_t i = digits->size(); i-- > 0;) {
    char& d = (*digits)[i];
    if (step > 0 ? d != '9' : d != '0') {
      d = static_cast<char>(d + step);
      return;
    }
    d = step > 0 ? '0' : '9';
  }
  *whole += step;
}

// A day's seconds in a Julian date are rarely a short decimal: the
// shortest decimal of the day count, times 86400, has digits far below
// what the double holds.  Takes instead the fewest fraction digits, near
// the exact seconds, that still read back to |value|; times so near an
// epoch that more digits than a double's 17 would be tried keep theirs.
void shorten(double value, TimeUnit unit, std::int64_t* whole,
             std::string* fraction) {
  constexpr std::size_t kMostTried = 17;
  // Any form that reads back lies within the double's spacing of the
  // exact seconds, so rounded to a digit ten spacings wide the exact
  // seconds give it with zeros after: the search may start there, after
  // trying a whole second.
  double spacing =
      (std::nextafter(value, HUGE_VAL) - value) * double{kDaySeconds};
  auto fewest = static_cast<std::size_t>(
      std::max(1.0, std::floor(-std::log10(spacing)) - 1));
  for (std::size_t kept = 0; kept < std::min(fraction->size(), kMostTried);
       kept = kept == 0 ? fewest : kept + 1) {
    std::int64_t rounded_whole = *whole;
    std::string digits = fraction->substr(0, kept);
    if ((*fraction)[kept] >= '5')
      step_last_digit(1, &rounded_whole, &digits);
    for (int step : {0, -1, 2}) {
      if (step != 0)
        step_last_digit(step > 0 ? 1 : -1, &rounded_whole, &digits);
      if (step == 2)
        step_last_digit(1, &rounded_whole, &digits);
      std::string trimmed = digits;
      std::size_t last = trimmed.find_last_not_of('0');
      trimmed.resize(last == std::string::npos ? 0 : last + 1);
      double again = 0.0;
      if (parse_iso_time(time_text(rounded_whole, trimmed), unit, &again) ==
              TimeVerdict::kRead &&
          std::bit_cast<std::uint64_t>(again) ==
              std::bit_cast<std::uint64_t>(value)) {
        *whole = rounded_whole;
        *fraction = trimmed;
        return;
      }
    }
  }
}

}  // namespace

bool parse_time_unit(std::string_view text, TimeUnit* unit) {
  if (text == "unix")
    *unit = TimeUnit::kUnix;
  else if (text == "mjd")
    *unit = TimeUnit::kMjd;
  else if (text == "jd")
    *unit = TimeUnit::kJd;
  else
    return false;
  return true;
}

TimeVerdict parse_iso_time(std::string_view text, TimeUnit unit,
                           double* value) {
  int year = 0;
  int month = 0;
  int day = 0;
  if (!read_digits(text, 0, 4, &year) || text.size() < 10 || text[4] != '-' ||
      !read_digits(text, 5, 2, &month) || text[7] != '-' ||
      !read_digits(text, 8, 2, &day))
    return TimeVerdict::kNotATime;
  date::year_month_day calendar_day{date::year{year},
                                    date::month{static_cast<unsigned>(month)},
                                    date::day{static_cast<unsigned>(day)}};
  if (!calendar_day.ok())
    return TimeVerdict::kNotATime;
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  std::string_view fraction;
  std::int64_t offset = 0;
  std::size_t at = 10;
  if (at < text.size()) {
    char separator = text[at];
    if ((separator != 'T' && separator != 't' && separator != ' ') ||
        !read_digits(text, at + 1, 2, &hours) || at + 3 >= text.size() ||
        text[at + 3] != ':' || !read_digits(text, at + 4, 2, &minutes))
      return TimeVerdict::kNotATime;
    at += 6;
    if (at < text.size() && text[at] == ':') {
      if (!read_digits(text, at + 1, 2, &seconds))
        return TimeVerdict::kNotATime;
      at += 3;
      if (at < text.size() && text[at] == '.') {
        std::size_t end = at + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
          ++end;
        if (end == at + 1)
          return TimeVerdict::kNotATime;
        fraction = text.substr(at + 1, end - at - 1);
        at = end;
      }
    }
    if (!read_zone(text.substr(at), &offset) || hours > 23 || minutes > 59 ||
        seconds > 60)
      return TimeVerdict::kNotATime;
    if (seconds == 60)
      return TimeVerdict::kLeapSecond;
  }
  UnitEpoch epoch = epoch_of(unit);
  std::int64_t whole = days_of(calendar_day) * kDaySeconds + hours * 3600 +
                       minutes * 60 + seconds - offset + epoch.seconds;
  bool negative = whole < 0;
  std::uint64_t magnitude = negative ? static_cast<std::uint64_t>(-whole)
                                     : static_cast<std::uint64_t>(whole);
  std::string below;
  if (negative && fraction.find_first_not_of('0') != std::string_view::npos) {
    // -(m) + 0.f is -((m - 1) + (1 - 0.f)).
    --magnitude;
    below = complement(fraction);
    fraction = below;
  }
  *value = rounded_quotient(negative, magnitude, fraction, epoch.divisor);
  return TimeVerdict::kRead;
}

void append_iso_time(double value, TimeUnit unit, std::string* text) {
  // -0 would read back as +0 from a time.
  if (unit == TimeUnit::kNone || !(value >= unit_limit(kFirstDay, unit)) ||
      !(value < unit_limit(kDayAfterLast, unit)) ||
      (value == 0 && std::signbit(value))) {
    append_coordinate(value, text);
    return;
  }
  // The shortest decimal that reads back to |value|, d.ddde±x, as digits
  // scaled by a power of ten.
  char shortest[40];
  auto result = std::to_chars(shortest, shortest + sizeof shortest, value,
                              std::chars_format::scientific);
  std::string_view form(shortest,
                        static_cast<std::size_t>(result.ptr - shortest));
  bool negative = form.front() == '-';
  if (negative)
    form.remove_prefix(1);
  std::size_t exponent_at = form.find('e');
  std::string digits;
  for (char c : form.substr(0, exponent_at))
    if (c != '.')
      digits.push_back(c);
  int exponent = std::atoi(std::string(form.substr(exponent_at + 1)).c_str());
  // |value| is digits x 10^-scale; in seconds of the unit, digits x divisor.
  long scale = static_cast<long>(digits.size()) - 1 - exponent;
  UnitEpoch epoch = epoch_of(unit);
  digits = times(digits, epoch.divisor);
  if (scale < 0) {
    digits.append(static_cast<std::size_t>(-scale), '0');
    scale = 0;
  }
  auto fraction_digits = static_cast<std::size_t>(scale);
  if (digits.size() <= fraction_digits)
    digits.insert(0, fraction_digits - digits.size() + 1, '0');
  std::string fraction = digits.substr(digits.size() - fraction_digits);
  std::int64_t whole =
      std::atoll(digits.substr(0, digits.size() - fraction_digits).c_str());
  std::size_t last = fraction.find_last_not_of('0');
  fraction.resize(last == std::string::npos ? 0 : last + 1);
  if (negative && !fraction.empty()) {
    whole = -whole - 1;
    fraction = complement(fraction);
  } else if (negative) {
    whole = -whole;
  }
  // Seconds since 1970 are now whole + 0.fraction, exactly.
  whole -= epoch.seconds;
  if (epoch.divisor != 1)
    shorten(value, unit, &whole, &fraction);
  text->append(time_text(whole, fraction));
}
