#include "front_end/typed_conversion.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal exponents beyond these limits decide the value without any
// rounding: 10^310 overflows every double and 10^-330 is far below 2^-1075.
constexpr std::int64_t kOverflowExponent = 310;
constexpr std::int64_t kUnderflowExponent = -330;
// Exponent digits are accumulated up to this magnitude and then held, so an
// exponent with any number of digits reads as "very large".
constexpr std::int64_t kExponentCeiling = std::int64_t{1} << 40;

}  // namespace

double read_decimal_double(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t')
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // The significant digits, without leading zeros, and the decimal exponent
  // of the last digit kept.
  std::string digits;
  std::int64_t exponent = 0;
  bool any_digit = false;
  for (; is_digit(*p); ++p) {
    any_digit = true;
    if (!digits.empty() || *p != '0')
      digits.push_back(*p);
  }
  if (*p == '.') {
    for (++p; is_digit(*p); ++p) {
      any_digit = true;
      if (!digits.empty() || *p != '0')
        digits.push_back(*p);
      --exponent;
    }
  }
  if (!any_digit)
    return 0.0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    bool exponent_negative = false;
    if (*q == '+' || *q == '-') {
      exponent_negative = *q == '-';
      ++q;
    }
    if (is_digit(*q)) {
      std::int64_t written = 0;
      for (; is_digit(*q); ++q) {
        if (written < kExponentCeiling)
          written = written * 10 + (*q - '0');
      }
      exponent += exponent_negative ? -written : written;
    }
  }
  const double zero = negative ? -0.0 : 0.0;
  const double infinity = negative ? -std::numeric_limits<double>::infinity()
                                   : std::numeric_limits<double>::infinity();
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  if (digits.empty())
    return zero;
  // The decimal exponent of the leading digit decides the extremes.
  std::int64_t leading_exponent =
      exponent + static_cast<std::int64_t>(digits.size()) - 1;
  if (leading_exponent > kOverflowExponent)
    return infinity;
  if (leading_exponent < kUnderflowExponent)
    return zero;

  std::string normalized = digits + "e" + std::to_string(exponent);
  double magnitude = 0.0;
  auto [end, error] = std::from_chars(
      normalized.data(), normalized.data() + normalized.size(), magnitude);
  (void)end;
  if (error == std::errc::result_out_of_range)
    return leading_exponent > 0 ? infinity : zero;
  return negative ? -magnitude : magnitude;
}

std::int32_t read_decimal_long(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' ||
         *p == '\r')
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // Accumulate the magnitude, held just past the 32-bit range.
  constexpr long long kHeld = 1LL << 32;
  long long magnitude = 0;
  for (; is_digit(*p); ++p) {
    if (magnitude < kHeld)
      magnitude = magnitude * 10 + (*p - '0');
  }
  long long value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

namespace {

bool is_exact_zero_text(const char* text) {
  return std::strcmp(text, "0") == 0;
}

}  // namespace

int to_double(double* destination, const char* text) {
  *destination = read_decimal_double(text);
  if (*destination != 0.0 || is_exact_zero_text(text))
    return 0;
  std::printf("Chyba: nespravny typ argumentu >%s<, ocekavan typ double\n",
              text);
  return -1;
}

int to_long(std::int32_t* destination, const char* text) {
  *destination = read_decimal_long(text);
  if (*destination != 0 || is_exact_zero_text(text))
    return 0;
  std::printf("Chyba: nespravny typ argumentu >%s<, ocekavan typ long\n", text);
  return -1;
}

int parse_double_list(std::int32_t* count, double** array, const char* text) {
  *count = 1;
  *array = static_cast<double*>(std::malloc(sizeof(double)));
  if (*array == nullptr) {
    std::puts("Chyba: nelze alokovat pamet");
    return -1;
  }
  // The scratch element is as long as the whole text, so no element can
  // overflow it.
  std::string element;
  element.reserve(std::strlen(text) + 1);
  for (const char* p = text;; ++p) {
    if (*p != ',' && *p != '\0') {
      element.push_back(*p);
      continue;
    }
    if (element.empty()) {
      std::puts("Chyba: retezec prvku pole nulove delky");
      return -1;
    }
    if (to_double(&(*array)[*count - 1], element.c_str()) != 0)
      return -1;
    element.clear();
    if (*p == '\0')
      return 0;
    ++*count;
    void* grown =
        std::realloc(*array, static_cast<std::size_t>(*count) * sizeof(double));
    if (grown == nullptr) {
      // The caller is handed null; the filled block is released here so
      // that it is not lost.
      std::free(*array);
      *array = nullptr;
      std::puts("Chyba: nelze alokovat pamet");
      return -1;
    }
    *array = static_cast<double*>(grown);
  }
}
