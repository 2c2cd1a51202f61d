// The worker threads of the parallel passes.  How many a pass may use
// follows the CPUs this process may run on, unless the user or a caller (a
// test or a benchmark) fixes it; no result ever depends on it.  A thread
// the system refuses to start means fewer workers, never a failed run.

#ifndef VELMARIT_PLATFORM_WORKER_THREADS_H_
#define VELMARIT_PLATFORM_WORKER_THREADS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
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

// The stack of every thread run_on_workers starts, set when it is started
// so that what a worker costs is known before it runs: the passes' frames
// are small, and their buffers are allocated, never on the stack.
inline constexpr std::size_t kWorkerStackBytes = std::size_t{1} << 20;

// Runs task(0) .. task(workers - 1) and returns when all have finished.
// The tasks must not wait for one another: each gets its own thread where
// the system gives one (task(0) runs on the caller's), and the tasks of
// threads that could not be started run in turn on the caller's thread.
// Every started thread has a stack of kWorkerStackBytes.  Under a limit on
// the address space the threads allocate from the C library's main arena,
// not from arenas of their own, each of which would reserve tens of MiB of
// address space that the limit counts.  An exception thrown by a task is
// rethrown here once all have finished.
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

// How long a worker spins on a value before it sleeps: long enough to
// catch a change another running worker is about to make, short enough
// that a worker whose awaited peer was descheduled gives its CPU back at
// once, to that peer or to the machine's other work.
inline constexpr long kMostSpinNanoseconds = 2000;

// Spins while |value| holds |seen|, for about |most_nanoseconds| at most.
// True once it no longer does (with acquire order), false when the time
// ran out first.
bool spin_until_changed(const std::atomic<std::uint32_t>& value,
                        std::uint32_t seen, long most_nanoseconds);

// Returns once |value| no longer holds |seen| (with acquire order): spins
// for at most kMostSpinNanoseconds, then sleeps in the kernel until a
// notify_one or notify_all on |value| finds it changed.  Whoever changes
// the value must notify after the change.
void wait_for_change(const std::atomic<std::uint32_t>& value,
                     std::uint32_t seen);

#endif  // VELMARIT_PLATFORM_WORKER_THREADS_H_
