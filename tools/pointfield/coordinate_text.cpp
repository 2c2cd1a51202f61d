#include "coordinate_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

constexpr std::string_view kNaNPrefix = "nan:0x";

bool equal_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size())
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i])
      return false;
  }
  return true;
}

bool parse_nan_bits(std::string_view digits, double* value) {
  std::uint64_t bits = 0;
  auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
  if (error != std::errc() || end != digits.data() + digits.size() ||
      digits.size() != 16 || !std::isnan(std::bit_cast<double>(bits)))
    return false;
  *value = std::bit_cast<double>(bits);
  return true;
}

}  // namespace

void append_coordinate(double value, std::string* text) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  if (std::isnan(value)) {
    if (bits == kCanonicalNaNBits) {
      text->append("nan");
      return;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    text->append(kNaNPrefix);
    for (int shift = 60; shift >= 0; shift -= 4)
      text->push_back(kDigits[(bits >> shift) & 0xF]);
    return;
  }
  char digits[32];
  // 32 characters always hold the shortest form of a double.
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  text->append(digits, result.ptr);
}

std::string format_coordinate(double value) {
  std::string text;
  append_coordinate(value, &text);
  return text;
}

bool parse_coordinate(std::string_view text, double* value) {
  if (text.substr(0, kNaNPrefix.size()) == kNaNPrefix)
    return parse_nan_bits(text.substr(kNaNPrefix.size()), value);
  bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || text.front() == '-'))
    text.remove_prefix(1);
  if (text.empty())
    return false;
  if (text.front() == 'n' || text.front() == 'N') {
    // Only the plain name: nan(...) would carry a payload whose reading
    // differs between libraries.
    if (!equal_ignoring_case(text, "nan"))
      return false;
    *value = std::bit_cast<double>(kCanonicalNaNBits |
                                   (negative ? std::uint64_t{1} << 63 : 0));
    return true;
  }
  if (text.front() == 'i' || text.front() == 'I') {
    if (!equal_ignoring_case(text, "inf") &&
        !equal_ignoring_case(text, "infinity"))
      return false;
    *value = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  // from_chars takes no sign of its own but the minus, and a second sign
  // after the first must stay refused.
  if (text.front() == '+' || text.front() == '-')
    return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(),
                                      *value, std::chars_format::general);
  if (end != text.data() + text.size())
    return false;
  if (error == std::errc::result_out_of_range) {
    // Beyond the doubles: strtod, in the C locale this program never
    // leaves, gives the infinity or zero that rounding gives.
    *value = std::strtod(std::string(text).c_str(), nullptr);
  } else if (error != std::errc()) {
    return false;
  }
  if (negative)
    *value = -*value;
  return true;
}
