// A memory budget: how many bytes a caller's tables that grow with its
// input may take, so that a caller who would need more can do its work in
// parts instead of failing.  Nothing here allocates or enforces it.

#ifndef VELMARIT_PLATFORM_MEMORY_BUDGET_H_
#define VELMARIT_PLATFORM_MEMORY_BUDGET_H_

#include <cstddef>

// A fixed budget if one was set; else a quarter of the machine's physical
// memory (taken as 1 GiB when the system does not say), or of the
// process's limit on its address space or its data when that is lower.
// Worked out anew on every call.
std::size_t memory_budget_bytes();

// Fixes the budget (tests use a small one to make the ranges happen); 0
// returns to following the machine.
void set_memory_budget_bytes(std::size_t bytes);

#endif  // VELMARIT_PLATFORM_MEMORY_BUDGET_H_
