// What the passes may use, for callers above the transform that run them
// on their own (the companion's bin): the worker count and the memory
// budget the program itself runs with.

#ifndef VELMARIT_TRANSFORM_PASS_RESOURCES_H_
#define VELMARIT_TRANSFORM_PASS_RESOURCES_H_

#include <cstddef>

#include "transform/pass_fitting.h"

// The workers, windows and table bytes of passes over |records| records:
// the workers the CPUs this process may use allow (capped by the cgroup's
// quota, or VELMARIT_THREADS when set), fitted with their buffers to the
// memory budget the program runs with.
PassFit pass_resources(std::size_t records);

#endif  // VELMARIT_TRANSFORM_PASS_RESOURCES_H_
