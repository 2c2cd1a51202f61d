// The fitting rule: as many workers as are wanted while their buffers fit
// the workers' share of the budget, then fewer, then one with smaller
// windows; the tables get the rest, and never less than their share.

#include "transform/pass_fitting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "transform/point_routing.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct FitCase {
  const char* name;
  std::size_t budget;
  unsigned wanted;
  std::size_t records;
};

constexpr FitCase kCases[] = {
    {"a machine's quarter: every wanted worker", 4096 * kMiB, 15, 4000000},
    {"many wanted, plenty of memory", 4096 * kMiB, 64, 4000000},
    {"a 256 MiB limit's quarter, the CPUs", 64 * kMiB, 15, 4000000},
    {"a 256 MiB limit's quarter, 64 asked", 64 * kMiB, 64, 4000000},
    {"a 96 MiB limit's quarter, 64 asked", 24 * kMiB, 64, 4000000},
    {"a sorted field's slices take room", 6 * kMiB, 3, 524288},
    {"too small for one worker's largest windows", 2 * kMiB, 8, 1000000},
    {"nothing to speak of", 16384, 4, 100},
    {"a 2 GiB field, plenty of memory", 4096 * kMiB, 15, 134217727},
    {"a 2 GiB field, a 256 MiB limit's quarter", 64 * kMiB, 15, 134217727},
    {"a 2 GiB field, a 64 MiB limit's quarter", 16 * kMiB, 15, 134217727},
};

TEST(FitPassesToBudget, TheMostWorkersThatFitTheirShare) {
  for (const FitCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const PassFit fit = fit_passes_to_budget(c.budget, c.wanted, c.records);
    const std::size_t share = c.budget / kWorkersShareDivisor;
    ASSERT_GE(fit.workers, 1u);
    ASSERT_LE(fit.workers, c.wanted);
    const std::size_t taken =
        run_bytes_beside_tables(fit.workers, fit.window_records, c.records);
    // The windows the field is given, or the usual ones if those are
    // larger.
    const std::size_t given = std::max(
        kUsualWindowRecords,
        routing_window_records(c.records, c.wanted, kMaxWindowRecords));
    if (fit.workers > 1) {
      // The count fits, and one more would not, unless it is the count
      // wanted.
      EXPECT_LE(taken, share);
      EXPECT_GE(fit.window_records, kUsualWindowRecords);
      EXPECT_LE(fit.window_records, given);
      // Windows shrink below the field's before any worker is given up,
      // and only as far as the usual ones.
      if (fit.window_records < given) {
        EXPECT_GT(run_bytes_beside_tables(c.wanted, 2 * fit.window_records,
                                          c.records),
                  share);
      }
      if (fit.workers < c.wanted) {
        EXPECT_EQ(kUsualWindowRecords, fit.window_records);
      }
      if (fit.workers < c.wanted) {
        EXPECT_GT(run_bytes_beside_tables(fit.workers + 1, fit.window_records,
                                          c.records),
                  share);
      }
    } else if (fit.window_records > kMinWindowRecords) {
      EXPECT_LE(taken, share);
    }
    EXPECT_GE(fit.window_records, kMinWindowRecords);
    EXPECT_LE(fit.window_records, kMaxWindowRecords);
    // Everything counted is had from the budget, and the tables keep at
    // least the rest of it.
    EXPECT_GE(fit.table_bytes, c.budget - share);
    if (taken <= share && c.budget > kFewestTableBytes) {
      EXPECT_EQ(c.budget - taken, fit.table_bytes);
    }
  }
}

// The counts themselves, for the limits the program is run under: a
// change in any pass's buffers shows here first.
TEST(FitPassesToBudget, WorkersUnderTheUsualLimits) {
  // 4 GiB, or all a 32-bit size_t holds.
  const auto large = static_cast<std::size_t>(
      std::min<std::uint64_t>(std::uint64_t{4096} << 20, SIZE_MAX));
  EXPECT_EQ(15u, fit_passes_to_budget(large, 15, 4000000).workers);
  EXPECT_EQ(64u, fit_passes_to_budget(large, 64, 4000000).workers);
  EXPECT_EQ(15u, fit_passes_to_budget(64 * kMiB, 15, 4000000).workers);
  const unsigned tight = fit_passes_to_budget(64 * kMiB, 64, 4000000).workers;
  EXPECT_LT(tight, 64u);
  EXPECT_GE(tight, 8u);
  // A 2 GiB field gets larger windows where memory is plenty, and gives
  // them up first under a tight limit.
  const PassFit large_field = fit_passes_to_budget(large, 15, 134217727);
  EXPECT_EQ(15u, large_field.workers);
  EXPECT_EQ(kMaxWindowRecords, large_field.window_records);
  EXPECT_EQ(kUsualWindowRecords,
            fit_passes_to_budget(16 * kMiB, 15, 134217727).window_records);
  const PassFit smallest = fit_passes_to_budget(2 * kMiB, 8, 1000000);
  EXPECT_EQ(1u, smallest.workers);
  EXPECT_LT(smallest.window_records, kMaxWindowRecords);
}

}  // namespace
