// The worker threads: every task runs once however many threads the system
// grants, failures reach the caller, and the worker count follows the
// user's variable and the cgroup's quota.

#include "platform/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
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
