// How much memory the run's tables may take.  The passes hold fixed
// buffers plus one table entry per occupied interval; when the entries of
// a field would not fit in this budget, its intervals are binned range by
// range instead.

#ifndef VELMARIT_PLATFORM_MEMORY_BUDGET_H_
#define VELMARIT_PLATFORM_MEMORY_BUDGET_H_

#include <cstddef>

// A quarter of the machine's physical memory, or of the process's limit
// on its address space or data when that is lower; a fixed budget if one
// was set.
std::size_t memory_budget_bytes();

// Fixes the budget (tests use a small one to make the ranges happen); 0
// returns to following the machine.
void set_memory_budget_bytes(std::size_t bytes);

#endif  // VELMARIT_PLATFORM_MEMORY_BUDGET_H_
