#include "platform/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<std::size_t> fixed_budget{0};

std::size_t limit_of(int resource) {
  struct rlimit limit {};

  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return ~std::size_t{0};
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

std::size_t memory_budget_bytes() {
  std::size_t fixed = fixed_budget.load(std::memory_order_relaxed);
  if (fixed != 0)
    return fixed;
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGESIZE);
  std::size_t memory = pages > 0 && page_size > 0
                           ? static_cast<std::size_t>(pages) *
                                 static_cast<std::size_t>(page_size)
                           : std::size_t{1} << 30;
  memory = std::min({memory, limit_of(RLIMIT_AS), limit_of(RLIMIT_DATA)});
  return memory / 4;
}

void set_memory_budget_bytes(std::size_t bytes) {
  fixed_budget.store(bytes, std::memory_order_relaxed);
}
