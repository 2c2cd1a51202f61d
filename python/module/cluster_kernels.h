// The kernels velmarit.dask builds its task graphs from: each is one step
// of the thinning (or binning) of a field that lies in chunks, run by a
// task on whichever machine holds a chunk or a range of intervals, and
// each is a thin layer over the engine's own definitions (find_x_bounds,
// the stepping plan and its lookup, the centroid sums, bin's interval
// states and rows), so that the pieces put together give the bytes the
// program gives for the whole field.
//
// A plan travels between machines as the few numbers it is made from (a
// tuple: min_x, max_x, width, binning, origin given, origin, keep last,
// multiplied bounds)
// and each kernel that needs it builds it again from them: the plan is a
// pure function of those numbers, built in microseconds.

#ifndef VELMARIT_PYTHON_CLUSTER_KERNELS_H_
#define VELMARIT_PYTHON_CLUSTER_KERNELS_H_

#include <pybind11/pybind11.h>

// Adds the kernels to |module| as private functions (their names begin
// with an underscore); velmarit/dask.py is their one caller.
void add_cluster_kernels(pybind11::module_& module);

#endif  // VELMARIT_PYTHON_CLUSTER_KERNELS_H_
