// Typed reading of option arguments.  Each conversion stores what it read
// in its destination at once, accepts any text that reads as non-zero
// (trailing text is ignored), accepts zero only from the exact text "0",
// and otherwise prints a message naming the text and the expected type.

#ifndef VELMARIT_FRONT_END_TYPED_CONVERSION_H_
#define VELMARIT_FRONT_END_TYPED_CONVERSION_H_

#include <cstdint>

// The decimal reader: optional blanks and tabs, an optional sign, digits
// with an optional point (a digit before or after it), an optional exponent.
// Gives the double nearest to that prefix (ties to even, subnormals
// included), a signed infinity where that rounding overflows, a signed zero
// at or below 2^-1075, and +0 when the text has no digit.  No locale, no
// names of infinity or NaN, no hexadecimal.
double read_decimal_double(const char* text);

// The integer reader: optional white space, an optional sign, decimal
// digits.  Saturates at the 32-bit limits; +0 when the text has no digit.
std::int32_t read_decimal_long(const char* text);

// Returns 0, or -1 after printing
// "Chyba: nespravny typ argumentu >text<, ocekavan typ double".
int to_double(double* destination, const char* text);

// As to_double, for a 32-bit integer ("... ocekavan typ long").
int to_long(std::int32_t* destination, const char* text);

// Reads a comma-separated list of doubles into a new array (released with
// std::free; the caller owns it, also on failure, when it may be null).
// Fails on the first empty element ("Chyba: retezec prvku pole nulove
// delky"), on an element that to_double refuses, or when memory runs out
// ("Chyba: nelze alokovat pamet"), and reads nothing after the failure.
int parse_double_list(std::int32_t* count, double** array, const char* text);

#endif  // VELMARIT_FRONT_END_TYPED_CONVERSION_H_
