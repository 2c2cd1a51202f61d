// Generated point fields and widths for the differential tests: many shapes
// of field, and widths that land on the cases where the stepping's double
// rounding matters.  Raw 64-bit words from a fixed seed keep every library
// generating the same fields.

#ifndef VELMARIT_TESTS_SUPPORT_FIELD_GENERATORS_H_
#define VELMARIT_TESTS_SUPPORT_FIELD_GENERATORS_H_

#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

struct GeneratedCase {
  std::string shape;
  std::vector<Point> points;
  double width;
};

// A field of |size| points and a width that steps roughly
// |target_intervals| intervals over it (or, for some shapes, a width chosen
// for its rounding rather than its count).
GeneratedCase generate_case(std::mt19937_64& random, std::size_t size,
                            double target_intervals);

// A generated case put in order of X, its NaN X left out (a NaN anywhere
// unsorts a field), so that it takes the sorted pass; a |large| one spans
// many slices.  The points may be none.
GeneratedCase generate_sorted_case(std::mt19937_64& random, bool large);

// A sparse field of |size| points: far more intervals (about
// |target_intervals|) than points, the points crowded into few of them (one
// interval holding most, exact duplicates, near neighbours), spread over
// many, nearly all alone in their intervals, or most alone and the rest
// crowded, with NaN, -0 and +0 among the X and special values (signed
// zeros, infinities, quiet and signaling NaNs) among the Y.
GeneratedCase generate_sparse_case(std::mt19937_64& random, std::size_t size,
                                   double target_intervals);

#endif  // VELMARIT_TESTS_SUPPORT_FIELD_GENERATORS_H_
