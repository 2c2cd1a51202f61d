/*
 * Builds the quotation byte by byte, so escapes can make it longer than the bytes taken.
 */
#include "message_text.h"

std::string quoted_prefix(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string quoted = "'";
  for (std::size_t i = 0; i < text.size() && i < kQuotedBytes; ++i) {
    // Unsigned, so that both halves index kDigits within 0 to 15: 0x1B gives \x1b.
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\') {
      quoted += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      quoted += static_cast<char>(byte);
    } else {
      quoted += "\\x";
      quoted += kDigits[byte >> 4];
      quoted += kDigits[byte & 0xF];
    }
  }
  quoted += '\'';
  if (text.size() > kQuotedBytes)
    quoted += "...";
  return quoted;
}
