// The run by its definition: the plain stepping, in which the lower bound
// advances by repeated extended addition and every stepped interval scans
// the whole field, and the whole run built on it.  Tests, the fuzzer and
// the benchmarks compare the program's run against it.

#ifndef VELMARIT_TRANSFORM_REFERENCE_RUN_H_
#define VELMARIT_TRANSFORM_REFERENCE_RUN_H_

#include "transform/stepping_job.h"

// The defining stepping: take_step from min_x until it stops, writing the
// centroid of every occupied interval as it is stepped.
SteppingOutcome step_plainly(const SteppingJob& job);

// The run with find_x_bounds and step_plainly; its console output and its
// file are those of transform_point_field.
void transform_point_field_reference(const char* input_name,
                                     const char* output_name, double width);

#endif  // VELMARIT_TRANSFORM_REFERENCE_RUN_H_
