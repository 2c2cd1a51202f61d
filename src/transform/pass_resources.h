// What the passes may use, for callers above the transform that run them
// on their own (the companion's bin): the worker count and the memory
// budget the program itself runs with.

#ifndef VELMARIT_TRANSFORM_PASS_RESOURCES_H_
#define VELMARIT_TRANSFORM_PASS_RESOURCES_H_

#include <cstddef>

// The workers a pass may start: the CPUs this process may use, capped by
// the cgroup's quota, or VELMARIT_THREADS when set.
unsigned pass_workers();

// The bytes of tables a pass may hold.
std::size_t pass_memory_budget();

#endif  // VELMARIT_TRANSFORM_PASS_RESOURCES_H_
