#include "platform/console_format.h"

#include <cmath>
#include <cstdio>

std::string format_fixed(double value) {
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value < 0 ? "-Inf" : "Inf";
  // The largest double has 309 integer digits; with the point, six decimals
  // and a sign 320 bytes always suffice.
  char text[320];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}
