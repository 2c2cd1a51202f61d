// The transform's arithmetic: sums, quotients and the interval stepping are
// formed in the x87 extended format, a 64-bit significand rounded to nearest
// with ties to even.  Nothing here works with a wider or narrower type.

#ifndef VELMARIT_TRANSFORM_EXTENDED_PRECISION_H_
#define VELMARIT_TRANSFORM_EXTENDED_PRECISION_H_

#include <limits>

using Extended = long double;

static_assert(std::numeric_limits<Extended>::digits == 64,
              "the transform needs long double with a 64-bit significand");
static_assert(std::numeric_limits<double>::is_iec559 &&
                  std::numeric_limits<double>::digits == 53,
              "the file format needs IEEE-754 binary64 doubles");

#endif  // VELMARIT_TRANSFORM_EXTENDED_PRECISION_H_
