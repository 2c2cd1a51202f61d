// A memory budget: how many bytes a caller's tables that grow with its
// input may take, so that a caller who would need more can do its work in
// parts instead of failing.  Nothing here allocates or enforces it.

#ifndef VELMARIT_PLATFORM_MEMORY_BUDGET_H_
#define VELMARIT_PLATFORM_MEMORY_BUDGET_H_

#include <cstddef>
#include <cstdint>

// A fixed budget if one was set; else a quarter of the machine's physical
// memory (taken as 1 GiB when the system does not say), or of the
// process's limit on its address space or its data when that is lower.
// Worked out anew on every call.
std::size_t memory_budget_bytes();

// The bytes of the machine's physical memory, or 0 when the system does
// not say.
std::uint64_t physical_memory_bytes();

// The process's limit on its address space in bytes, UINT64_MAX for none.
std::uint64_t address_space_limit_bytes();

// The budget of a machine of |physical_pages| of |page_bytes| (either not
// above 0 when the system does not say) under those limits (UINT64_MAX for
// none).  Worked out in 64 bits and held to what a size_t counts: a 32-bit
// process on a machine of more memory than it can address, or under a
// limit above 4 GiB, would otherwise see a wrapped fraction of it, or 0.
std::size_t memory_budget_for(long physical_pages, long page_bytes,
                              std::uint64_t address_limit,
                              std::uint64_t data_limit);

// Fixes the budget (tests use a small one to make the ranges happen); 0
// returns to following the machine.
void set_memory_budget_bytes(std::size_t bytes);

#endif  // VELMARIT_PLATFORM_MEMORY_BUDGET_H_
