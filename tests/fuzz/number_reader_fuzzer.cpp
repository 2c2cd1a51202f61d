// libFuzzer target: the decimal and integer readers against independent
// readers on the same text.  The oracle finds the prefix the grammar
// accepts by its own scan and hands it to the C library's correctly
// rounded strtod (or strtoll, then saturates to 32 bits); the conversions'
// verdict on the whole text follows from the value and the exact text "0".

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "front_end/typed_conversion.h"
#include "fuzz/console_capture.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number the decimal grammar reads from |text|, as its own text
// (sign included), or "" when it holds no digit.
std::string decimal_prefix(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
    ++at;
  std::size_t start = at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-'))
    ++at;
  std::size_t digits = 0;
  while (at < text.size() && is_digit(text[at]))
    ++at, ++digits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && is_digit(text[at]))
      ++at, ++digits;
  }
  if (digits == 0)
    return "";
  std::size_t mantissa_end = at;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    std::size_t exponent = at + 1;
    if (exponent < text.size() &&
        (text[exponent] == '+' || text[exponent] == '-'))
      ++exponent;
    if (exponent < text.size() && is_digit(text[exponent])) {
      while (exponent < text.size() && is_digit(text[exponent]))
        ++exponent;
      at = exponent;
    } else {
      at = mantissa_end;
    }
  }
  return text.substr(start, at - start);
}

double oracle_double(const std::string& text) {
  std::string prefix = decimal_prefix(text);
  if (prefix.empty())
    return 0.0;
  return std::strtod(prefix.c_str(), nullptr);
}

std::int32_t oracle_long(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' ||
          text[at] == '\v' || text[at] == '\f' || text[at] == '\r'))
    ++at;
  std::size_t start = at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-'))
    ++at;
  std::size_t digits_start = at;
  while (at < text.size() && is_digit(text[at]))
    ++at;
  if (at == digits_start)
    return 0;
  long long value =
      std::strtoll(text.substr(start, at - start).c_str(), nullptr, 10);
  if (value > INT32_MAX)
    return INT32_MAX;
  if (value < INT32_MIN)
    return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

[[noreturn]] void mismatch(const char* what, const std::string& text,
                           double got, double expected) {
  std::fprintf(stderr, "%s of >%s<: %a, expected %a\n", what, text.c_str(), got,
               expected);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // The readers see a terminated text; bytes after a NUL are not its part.
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  const char* terminated = text.c_str();

  double expected = oracle_double(text);
  double read = read_decimal_double(terminated);
  if (std::bit_cast<std::uint64_t>(read) !=
      std::bit_cast<std::uint64_t>(expected))
    mismatch("read_decimal_double", text, read, expected);

  double destination = 1.0;
  int status = 0;
  std::string said =
      captured_stdout([&] { status = to_double(&destination, terminated); });
  bool accepted = expected != 0.0 || text == "0";
  if (std::bit_cast<std::uint64_t>(destination) !=
          std::bit_cast<std::uint64_t>(expected) ||
      status != (accepted ? 0 : -1) ||
      said != (accepted ? std::string()
                        : "Chyba: nespravny typ argumentu >" + text +
                              "<, ocekavan typ double\n"))
    mismatch("to_double", text, destination, expected);

  std::int32_t expected_long = oracle_long(text);
  std::int32_t read_long = read_decimal_long(terminated);
  if (read_long != expected_long)
    mismatch("read_decimal_long", text, read_long, expected_long);
  std::int32_t long_destination = 7;
  said =
      captured_stdout([&] { status = to_long(&long_destination, terminated); });
  accepted = expected_long != 0 || text == "0";
  if (long_destination != expected_long || status != (accepted ? 0 : -1) ||
      said != (accepted ? std::string()
                        : "Chyba: nespravny typ argumentu >" + text +
                              "<, ocekavan typ long\n"))
    mismatch("to_long", text, long_destination, expected_long);
  return 0;
}
