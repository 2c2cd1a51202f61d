// The X bounds of a large field with all workers, giving exactly what
// find_x_bounds gives: of equal values the first in file order stays (which
// only matters for +0 and -0), a later NaN is never a bound, and a NaN in
// xs[0] makes both bounds NaN.

#ifndef VELMARIT_TRANSFORM_PARALLEL_BOUNDS_H_
#define VELMARIT_TRANSFORM_PARALLEL_BOUNDS_H_

// As find_x_bounds, using up to |workers| threads.  Requires count >= 1.
void find_x_bounds_in_parallel(double* min_x, double* max_x, const double* xs,
                               long count, unsigned workers);

#endif  // VELMARIT_TRANSFORM_PARALLEL_BOUNDS_H_
