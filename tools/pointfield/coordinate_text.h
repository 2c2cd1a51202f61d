// Coordinates as text that reads back to the same bits: the shortest
// decimal form for finite values (-0 included), inf and -inf, and NaNs as
// nan:0x followed by their 16 hexadecimal bit digits, which keeps sign and
// payload.

#ifndef VELMARIT_TOOLS_POINTFIELD_COORDINATE_TEXT_H_
#define VELMARIT_TOOLS_POINTFIELD_COORDINATE_TEXT_H_

#include <string>
#include <string_view>

std::string format_coordinate(double value);

// Reads one whole coordinate: a decimal number in the C locale, correctly
// rounded (or inf, -inf, nan, nan:0xBITS).  False when |text| is anything
// else.
bool parse_coordinate(std::string_view text, double* value);

#endif  // VELMARIT_TOOLS_POINTFIELD_COORDINATE_TEXT_H_
