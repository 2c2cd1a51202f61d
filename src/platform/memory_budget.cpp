/*
 * Gives a memory budget in bytes: a quarter of the smallest of physical memory and the soft limits
 * on address space and data, unless a fixed figure was set, which then wins. The computed figure
 * is not cached, so a changed limit shows in the next call.
 */
#include "platform/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace {

// 0 means that no budget is fixed.
std::atomic<std::size_t> fixed_budget{0};

std::uint64_t limit_of(int resource) {
  struct rlimit limit {};

  // A failed query counts as no limit, so it drops out of the minimum.
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return UINT64_MAX;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// The bytes of |pages| pages of |page_bytes|, in 64 bits and at most
// UINT64_MAX; 0 when either is not above 0.
std::uint64_t bytes_of_pages(long pages, long page_bytes) {
  std::uint64_t bytes = 0;
  if (pages <= 0 || page_bytes <= 0)
    return 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(pages),
                             static_cast<std::uint64_t>(page_bytes), &bytes))
    return UINT64_MAX;
  return bytes;
}

}  // namespace

std::size_t memory_budget_for(long physical_pages, long page_bytes,
                              std::uint64_t address_limit,
                              std::uint64_t data_limit) {
  std::uint64_t memory = bytes_of_pages(physical_pages, page_bytes);
  // Unknown physical memory counts as 1 GiB, giving at most 256 MiB.
  if (memory == 0)
    memory = std::uint64_t{1} << 30;
  // SIZE_MAX keeps the cast below from truncating where size_t has 32 bits.
  memory =
      std::min({memory, address_limit, data_limit, std::uint64_t{SIZE_MAX}});
  return static_cast<std::size_t>(memory / 4);
}

std::uint64_t physical_memory_bytes() {
  return bytes_of_pages(::sysconf(_SC_PHYS_PAGES), ::sysconf(_SC_PAGESIZE));
}

std::uint64_t address_space_limit_bytes() { return limit_of(RLIMIT_AS); }

std::size_t memory_budget_bytes() {
  std::size_t fixed = fixed_budget.load(std::memory_order_relaxed);
  if (fixed != 0)
    return fixed;
  return memory_budget_for(::sysconf(_SC_PHYS_PAGES), ::sysconf(_SC_PAGESIZE),
                           address_space_limit_bytes(), limit_of(RLIMIT_DATA));
}

// Passing 0 brings back the computed budget.
void set_memory_budget_bytes(std::size_t bytes) {
  fixed_budget.store(bytes, std::memory_order_relaxed);
}
