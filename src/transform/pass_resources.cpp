#include "transform/pass_resources.h"

#include "platform/memory_budget.h"
#include "platform/worker_threads.h"

unsigned pass_workers() { return worker_thread_count(); }

std::size_t pass_memory_budget() { return memory_budget_bytes(); }
