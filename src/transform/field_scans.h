// The two scans that the transform computes from a field.  Both are pure:
// they read the arrays in index order, write only their out-parameters, and
// never print, allocate or fail.

#ifndef VELMARIT_TRANSFORM_FIELD_SCANS_H_
#define VELMARIT_TRANSFORM_FIELD_SCANS_H_

// Smallest and largest X by strict comparisons starting from xs[0]: of equal
// values (+0 and -0 among them) the first stays, a later NaN is never taken,
// and a NaN in xs[0] stays as both bounds.  Requires count >= 1.
void find_x_bounds(double* min_x, double* max_x, const double* xs, long count);

// Centroid of the points with lower <= x < upper, summed in file order in
// extended precision from +0, each mean divided in extended precision and
// rounded to double.  Returns 1 and writes *mean_x and *mean_y when at least
// one point is a member; otherwise returns 0 and leaves both untouched.
int interval_centroid(double lower, double upper, double* mean_x,
                      double* mean_y, const double* xs, const double* ys,
                      long count);

#endif  // VELMARIT_TRANSFORM_FIELD_SCANS_H_
