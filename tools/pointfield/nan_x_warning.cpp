/*
 * Prints one of two explanations, chosen by whether the first X is NaN, with the count in front
 * when it is known.
 */
#include "nan_x_warning.h"

#include <cstdio>

void warn_of_nan_x(const std::string& shown, std::uint64_t nan_count,
                   bool first_is_nan) {
  // Empty for an unknown count, so that the marker value is not printed as a number and the
  // message still reads whole.
  std::string counted =
      nan_count == kNaNCountUnknown
          ? std::string()
          : "X holds " + std::to_string(nan_count) + " NaN values; ";
  if (first_is_nan)
    std::fprintf(stderr,
                 "pointfield: %s: %sthe first X is NaN, so are the X bounds: "
                 "no interval is stepped (velmarit writes no point; GMT "
                 "writes a NaN record for each segment header: pack its text "
                 "with --segments skip)\n",
                 shown.c_str(), counted.c_str());
  else
    std::fprintf(stderr,
                 "pointfield: %s: %sa NaN X is in no interval and never an X "
                 "bound: the bounds are those of the other points\n",
                 shown.c_str(), counted.c_str());
}
