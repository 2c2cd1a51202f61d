// The worker threads: every task runs once however many threads the system
// grants, failures reach the caller, and the worker count follows the
// user's variable and the cgroup's quota.

#include "platform/worker_threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The system's refusal stands in for a process limit; root has none.
struct RefusedThreads {
  explicit RefusedThreads(long allowed) { refuse_threads_after(allowed); }

  ~RefusedThreads() { refuse_threads_after(-1); }
};

TEST(RunOnWorkers, EveryTaskRunsOnceWhateverThreadsAreRefused) {
  for (long allowed : {-1L, 0L, 1L, 3L, 6L}) {
    SCOPED_TRACE("threads allowed: " + std::to_string(allowed));
    RefusedThreads limit(allowed);
    std::vector<std::atomic<int>> runs(7);
    run_on_workers(7, [&](unsigned worker) { ++runs[worker]; });
    for (const std::atomic<int>& count : runs)
      EXPECT_EQ(1, count.load());
  }
}

TEST(RunOnWorkers, AFailingTaskIsRethrownAfterAllHaveFinished) {
  std::atomic<int> finished{0};
  EXPECT_THROW(run_on_workers(4,
                              [&](unsigned worker) {
                                if (worker == 2)
                                  throw std::runtime_error("no memory");
                                ++finished;
                              }),
               std::runtime_error);
  EXPECT_EQ(3, finished.load());
}

// What a worker costs is known before it starts: every started thread has
// the stack the run counts, not the system's default of many MiB.
TEST(RunOnWorkers, EveryStartedThreadHasTheCountedStack) {
  std::vector<std::size_t> stacks(4, 0);
  run_on_workers(4, [&](unsigned worker) {
    pthread_attr_t attributes;
    ASSERT_EQ(0, ::pthread_getattr_np(::pthread_self(), &attributes));
    ::pthread_attr_getstacksize(&attributes, &stacks[worker]);
    ::pthread_attr_destroy(&attributes);
  });
  // Worker 0 is the caller's own thread.
  for (unsigned worker = 1; worker < 4; ++worker) {
    SCOPED_TRACE("worker " + std::to_string(worker));
    EXPECT_GE(stacks[worker], kWorkerStackBytes);
    EXPECT_LT(stacks[worker], 2 * kWorkerStackBytes);
  }
}

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) +
         1e-9 * static_cast<double>(now.tv_nsec);
}

// A waiting worker returns only once the value has changed, and sleeps
// rather than spins while it waits: a descheduled peer gets the CPU.
TEST(WaitForChange, ReturnsOnlyOnceChangedAndSleepsMeanwhile) {
  std::atomic<std::uint32_t> value{7};
  wait_for_change(value, 6);  // already changed: returns at once
  std::atomic<bool> returned{false};
  std::thread changer([&] {
    // Long after any spin has given up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    value.store(8, std::memory_order_release);
    value.notify_all();
    // A wake that was lost would otherwise leave the test hanging; the
    // check below then fails instead.
    for (int i = 0; i < 500 && !returned.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      value.notify_all();
    }
  });
  const double before = thread_cpu_seconds();
  wait_for_change(value, 7);
  const double spent = thread_cpu_seconds() - before;
  returned.store(true);
  changer.join();
  EXPECT_EQ(8u, value.load());
  // A spinning wait burns the 200 ms it waits; a sleeping one microseconds.
  EXPECT_LT(spent, 0.05);
}

TEST(WorkerThreadCount, TheUsersVariableAsksForAWholeNumber) {
  const struct {
    const char* text;
    unsigned count;  // 0: follow the machine
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"1", 1},
      {"12", 12},
      {"4096", 4096},
      {"4097", 0},
      {"0", 0},
      {"000", 0},  // zero however written
      {"07", 7},   // leading zeros: still decimal, not octal
      {"0000000000000000000000012", 12},  // more digits than a long holds
      // Blanks before, after, on both sides or as a line end: one rule.
      {" 3", 3},
      {"3 ", 3},
      {"\t3\t", 3},
      {"  08\n", 8},
      {"   ", 0},  // blanks alone are no number
      {"3 4", 0},  // a blank inside
      {"-3", 0},
      {"+3", 0},
      {"-0", 0},
      {" -3", 0},
      {"3x", 0},
      {"0x10", 0},
      {"1e3", 0},
      {"3.0", 0},
      {"99999999999999999999", 0},
      {" 4097 ", 0},
  };

  for (const auto& c : cases) {
    // Quoted, so that the blanks show; built by appending, since gcc 12 at
    // -O3 takes "\"" + a temporary string for an overlapping copy and fails
    // the build with -Werror=restrict.
    std::string shown = "(unset)";
    if (c.text != nullptr)
      shown.assign(1, '"').append(c.text).append(1, '"');
    SCOPED_TRACE(shown);
    EXPECT_EQ(c.count, requested_thread_count(c.text));
  }
}

TEST(WorkerThreadCount, TheCgroupQuotaRoundsUpToWholeCpus) {
  const struct {
    const char* cpu_max;
    unsigned cpus;  // 0: no limit
  } version2[] = {
      {"max 100000\n", 0},   {"100000 100000\n", 1}, {"250000 100000\n", 3},
      {"50000 100000\n", 1}, {"800000 100000", 8},   {"", 0},
      {"garbage", 0},        {"-1 100000\n", 0},     {"100000 0\n", 0},
  };

  for (const auto& c : version2) {
    SCOPED_TRACE(c.cpu_max);
    EXPECT_EQ(c.cpus, cpus_of_cgroup2_limit(c.cpu_max));
  }
  EXPECT_EQ(0u, cpus_of_cgroup1_limit("-1\n", "100000\n"));
  EXPECT_EQ(2u, cpus_of_cgroup1_limit("150000\n", "100000\n"));
  EXPECT_EQ(0u, cpus_of_cgroup1_limit("", ""));
}

TEST(WorkersFor, AFixedCountSpreadsEvenFewItems) {
  set_worker_thread_count(8);
  EXPECT_EQ(3u, workers_for(3, 1 << 15));
  EXPECT_EQ(8u, workers_for(100, 1 << 15));
  EXPECT_EQ(1u, workers_for(0, 1 << 15));
  set_worker_thread_count(0);
  EXPECT_EQ(1u, workers_for(100, 1 << 15));
  EXPECT_GE(worker_thread_count(), 1u);
}

}  // namespace
