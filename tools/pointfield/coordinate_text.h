// Coordinates as text that reads back to the same bits: the shortest
// decimal form for finite values (-0 included), inf and -inf, the canonical
// quiet NaN (0x7ff8000000000000) as nan, which numpy, R and pandas read,
// and every other NaN as nan:0x followed by its 16 hexadecimal bit digits,
// which keeps sign and payload.

#ifndef VELMARIT_TOOLS_POINTFIELD_COORDINATE_TEXT_H_
#define VELMARIT_TOOLS_POINTFIELD_COORDINATE_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::uint64_t kCanonicalNaNBits = 0x7FF8000000000000;

std::string format_coordinate(double value);

// Appends format_coordinate(value) to *text without a temporary string.
void append_coordinate(double value, std::string* text);

// Reads one whole coordinate: a decimal number in the C locale, correctly
// rounded, with an optional sign; inf and infinity (any letter case, either
// sign); nan (any letter case: the canonical NaN, or its negation after a
// minus) and nan:0xBITS.  False when |text| is anything else: hexadecimal
// numbers and nan(...) forms are refused, not guessed at.
bool parse_coordinate(std::string_view text, double* value);

#endif  // VELMARIT_TOOLS_POINTFIELD_COORDINATE_TEXT_H_
