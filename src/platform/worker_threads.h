// The worker threads of the parallel passes.  How many a pass may use
// follows the CPUs this process may run on, unless the user or a caller (a
// test or a benchmark) fixes it; no result ever depends on it.  A thread
// the system refuses to start means fewer workers, never a failed run.

#ifndef VELMARIT_PLATFORM_WORKER_THREADS_H_
#define VELMARIT_PLATFORM_WORKER_THREADS_H_

#include <cstddef>
#include <functional>
#include <string_view>

// The number of workers the passes may use: the fixed number if one was
// set, else what VELMARIT_THREADS asks for (requested_thread_count), else
// the CPUs of the affinity mask capped by the cgroup's CPU quota (at least
// 1).  The machine's choice is worked out once.
unsigned worker_thread_count();

// Fixes the number of workers: worker_thread_count() gives |count|, and
// workers_for() gives |count| for every pass of at least that many items,
// however few each worker then gets (tests and fuzzers reach the merging
// of many workers with small fields this way); 0 returns to the machine's
// choice.
void set_worker_thread_count(unsigned count);

// What VELMARIT_THREADS asks for: its whole number from 1 to 4096 in
// decimal digits, leading zeros allowed, with blanks (spaces, tabs, line
// ends) on either side or none; or 0 (follow the machine) for anything
// else: a sign, a blank inside, any other character, 0, more than 4096, an
// empty or absent variable.
unsigned requested_thread_count(const char* text);

// CPUs a cgroup v2 "cpu.max" text ("max 100000", "250000 100000") allows,
// rounded up; 0 when it sets no limit or cannot be read.
unsigned cpus_of_cgroup2_limit(std::string_view cpu_max);

// The same for cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us texts
// (a quota of -1 is no limit).
unsigned cpus_of_cgroup1_limit(std::string_view quota, std::string_view period);

// Runs task(0) .. task(workers - 1) and returns when all have finished.
// The tasks must not wait for one another: each gets its own thread where
// the system gives one (task(0) runs on the caller's), and the tasks of
// threads that could not be started run in turn on the caller's thread.
// An exception thrown by a task is rethrown here once all have finished.
void run_on_workers(unsigned workers,
                    const std::function<void(unsigned)>& task);

// Makes every thread start after the next |allowed| fail as the system's
// refusal does; a negative count lifts the limit.  Tests stand in for a
// process limit with this, since root is not held to one.
void refuse_threads_after(long allowed);

// Where part |part| of |count| items cut into |parts| nearly equal
// consecutive slices begins; part |parts| gives |count|.
std::size_t slice_start(std::size_t count, unsigned parts, unsigned part);

// Workers worth starting for |items| items when each should get at least
// |items_per_worker| of them, at least 1 and at most worker_thread_count().
// Under a fixed count the share is not asked for: the fixed count, or one
// worker per item when there are fewer items (at least 1).
unsigned workers_for(std::size_t items, std::size_t items_per_worker);

// Tells the processor that the caller is spinning on a value another
// worker will change, so that a sibling hardware thread gets the core
// meanwhile; does nothing where the processor has no such hint.
void pause_while_spinning();

#endif  // VELMARIT_PLATFORM_WORKER_THREADS_H_
