/*
 * Walks both terminated strings in step, stopping at the first folded difference or the shared
 * terminator, so neither is read past its end.
 */
#include "front_end/name_comparison.h"

namespace {

unsigned char fold(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 'A' && byte <= 'Z')
    return static_cast<unsigned char>(byte - 'A' + 'a');
  return byte;
}

}  // namespace

bool names_equal_ignoring_case(const char* first, const char* second) {
  for (;; ++first, ++second) {
    if (fold(*first) != fold(*second))
      return false;
    if (*first == '\0')
      return true;
  }
}
