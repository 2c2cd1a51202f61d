#include "coordinate_text.h"

#include <bit>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::string_view kNaNPrefix = "nan:0x";

}  // namespace

std::string format_coordinate(double value) {
  if (std::isnan(value)) {
    char text[32];
    std::snprintf(text, sizeof text, "nan:0x%016" PRIx64,
                  std::bit_cast<std::uint64_t>(value));
    return text;
  }
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  (void)error;  // 64 characters always hold the shortest form
  return std::string(text, end);
}

bool parse_coordinate(std::string_view text, double* value) {
  if (text.substr(0, kNaNPrefix.size()) == kNaNPrefix) {
    std::string_view digits = text.substr(kNaNPrefix.size());
    std::uint64_t bits = 0;
    auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
    if (error != std::errc() || end != digits.data() + digits.size() ||
        digits.size() != 16 || !std::isnan(std::bit_cast<double>(bits)))
      return false;
    *value = std::bit_cast<double>(bits);
    return true;
  }
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return false;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), *value);
  if (end != text.data() + text.size())
    return false;
  if (error == std::errc::result_out_of_range) {
    // Beyond the doubles: strtod, in the C locale this program never
    // leaves, gives the signed infinity or zero that rounding gives.
    *value = std::strtod(std::string(text).c_str(), nullptr);
    return true;
  }
  return error == std::errc();
}
