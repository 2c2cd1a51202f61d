// The warning that X holds NaN values, and what they do to velmarit's X
// bounds: a NaN first X makes both bounds NaN, so that nothing is
// stepped, as GMT's binary output of a multi-segment table begins; a
// later NaN X is in no interval and never a bound.

#ifndef VELMARIT_TOOLS_POINTFIELD_NAN_X_WARNING_H_
#define VELMARIT_TOOLS_POINTFIELD_NAN_X_WARNING_H_

#include <cstdint>
#include <string>

inline constexpr std::uint64_t kNaNCountUnknown = ~std::uint64_t{0};

// Prints the warning on standard error for the input |shown|: |nan_count|
// NaN X values (kNaNCountUnknown when not counted), the first X among
// them when |first_is_nan|.
void warn_of_nan_x(const std::string& shown, std::uint64_t nan_count,
                   bool first_is_nan);

#endif  // VELMARIT_TOOLS_POINTFIELD_NAN_X_WARNING_H_
