// The correctly rounded mean of doubles by its definition, slowly: the sum
// as an exact integer in units of 2^-1075 (so that every midpoint between
// two doubles is an integer too), and the mean found by bisection over
// the doubles, each candidate multiplied out by the count and compared.

#ifndef VELMARIT_TESTS_SUPPORT_EXACT_MEAN_REFERENCE_H_
#define VELMARIT_TESTS_SUPPORT_EXACT_MEAN_REFERENCE_H_

#include <vector>

// The mean of |values| (at least one, none NaN), rounded once to the
// nearest double, ties to even: an exact 0 is +0, a negative one too small
// for the least subnormal -0; with infinities, the infinity of their sign,
// or the canonical NaN when both signs come.
double reference_exact_mean(const std::vector<double>& values);

#endif  // VELMARIT_TESTS_SUPPORT_EXACT_MEAN_REFERENCE_H_
