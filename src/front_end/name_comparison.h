// Comparison of the two file names, ignoring letter case the way the
// program always has: only ASCII A to Z fold onto a to z; every other byte,
// 128 to 255 included, stands for itself, and paths are not normalised.

#ifndef VELMARIT_FRONT_END_NAME_COMPARISON_H_
#define VELMARIT_FRONT_END_NAME_COMPARISON_H_

// True when the names agree byte for byte after folding, terminators
// included.
bool names_equal_ignoring_case(const char* first, const char* second);

#endif  // VELMARIT_FRONT_END_NAME_COMPARISON_H_
