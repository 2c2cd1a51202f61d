// Console number formats.  The reports print coordinates, bounds and the
// width the way "%f" does, except that the non-finite values are spelled
// "Inf", "-Inf" and "NaN" (a NaN never carries a sign), whatever the C
// library would print for them.

#ifndef VELMARIT_PLATFORM_CONSOLE_FORMAT_H_
#define VELMARIT_PLATFORM_CONSOLE_FORMAT_H_

#include <string>

// Fixed notation with six decimals; see above for Inf and NaN.
std::string format_fixed(double value);

#endif  // VELMARIT_PLATFORM_CONSOLE_FORMAT_H_
