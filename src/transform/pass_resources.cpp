/*
 * Hands the process's thread count and memory budget to the fitting.
 */
#include "transform/pass_resources.h"

#include <algorithm>

#include "platform/memory_budget.h"
#include "platform/worker_threads.h"

// A budget under kFewestTableBytes, even zero, counts as 16384 bytes.
PassFit pass_resources(std::size_t records) {
  return fit_passes_to_budget(
      std::max(kFewestTableBytes, memory_budget_bytes()), worker_thread_count(),
      records);
}
