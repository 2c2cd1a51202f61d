// A field's windows are numbered and placed in 64 bits: a 32-bit build cuts
// a field of more than 2^32 records by the same arithmetic as a 64-bit one.

#include "transform/record_windows.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "transform/bounds_pass.h"
#include "transform/located_sample.h"
#include "transform/pass_fitting.h"
#include "transform/sorted_pass.h"
#include "transform/sorted_slices.h"

namespace {

constexpr RecordIndex k2To32 = RecordIndex{1} << 32;

struct WindowsCase {
  const char* name;
  RecordIndex records;
  std::size_t window_records;
  std::size_t windows;  // 0: none, or more than a size_t numbers
  RecordIndex last_first;
  std::size_t last_count;
};

const WindowsCase kWindowsCases[] = {
    {"a few records", 10, 4, 3, 8, 2},
    {"2^32 records, windows of 2^14", k2To32, 1 << 14, 1 << 18,
     k2To32 - (1 << 14), 1 << 14},
    // The last window starts past 2^32 and holds the few records left.
    {"2^32 + 5 records", k2To32 + 5, 1 << 14, (1 << 18) + 1, k2To32, 5},
    {"2^32 + 5 records, windows of 2^12", k2To32 + 5, 1 << 12, (1 << 20) + 1,
     k2To32, 5},
    {"2^40 records", RecordIndex{1} << 40, 1 << 12, std::size_t{1} << 28,
     (RecordIndex{1} << 40) - (1 << 12), 1 << 12},
};

// The last window of each field, claimed after the others, by its number.
TEST(RecordWindows, CutFieldsPastThirtyTwoBitsOfRecordsByCount) {
  for (const WindowsCase& c : kWindowsCases) {
    SCOPED_TRACE(c.name);
    RecordWindows windows(c.records, c.window_records);
    ASSERT_TRUE(windows.numbered());
    EXPECT_EQ(c.windows, windows.windows());
    EXPECT_EQ(c.window_records, windows.window_records());
    std::size_t window = 0;
    RecordIndex first = 0;
    std::size_t count = 0;
    ASSERT_TRUE(windows.claim(&window, &first, &count));
    EXPECT_EQ(0u, window);
    EXPECT_EQ(0u, first);
    EXPECT_EQ(std::min<RecordIndex>(c.records, c.window_records), count);
    // Claims are only counted: skipping to the last costs nothing but the
    // claims between, so only the small fields are walked whole.
    if (c.windows <= (1 << 20)) {
      RecordIndex covered = count;
      while (windows.claim(&window, &first, &count)) {
        EXPECT_EQ(RecordIndex{window} * c.window_records, first);
        covered += count;
      }
      EXPECT_EQ(c.windows - 1, window);
      EXPECT_EQ(c.last_first, first);
      EXPECT_EQ(c.last_count, count);
      EXPECT_EQ(c.records, covered);
    }
  }
}

// Windows a size_t cannot number are refused as a whole, never wrapped:
// there is none to claim.
TEST(RecordWindows, MoreWindowsThanASizeTNumbersAreNotNumbered) {
  const RecordIndex records = RecordIndex{1} << 34;
  RecordWindows windows(records, 1);
  if (sizeof(std::size_t) >= 8) {
    EXPECT_TRUE(windows.numbered());
    EXPECT_EQ(records, windows.windows());
    return;
  }
  EXPECT_FALSE(windows.numbered());
  std::size_t window = 0;
  RecordIndex first = 0;
  std::size_t count = 0;
  EXPECT_FALSE(windows.claim(&window, &first, &count));
}

TEST(RecordsUpTo, AWindowsCountFitsASizeTWherePositionsDoNot) {
  EXPECT_EQ(6u, records_up_to(k2To32 - 1, k2To32 + 5, 4096));
  EXPECT_EQ(4096u, records_up_to(k2To32 - 1, k2To32 * 3, 4096));
  EXPECT_EQ(0u, records_up_to(k2To32 + 5, k2To32 + 5, 4096));
  EXPECT_EQ(SIZE_MAX, size_at_most(~RecordIndex{0}));
  EXPECT_EQ(5u, size_at_most(5));
}

// What the passes are sized by grows with the records past 2^32 instead of
// starting again from nothing, and a pass's bytes saturate at the largest
// size_t rather than wrap.
TEST(PassSizes, GrowWithTheRecordsPastThirtyTwoBits) {
  const RecordIndex counts[] = {
      RecordIndex{1} << 20, k2To32 - 1,           k2To32,
      k2To32 + 1,           RecordIndex{1} << 36, RecordIndex{1} << 44,
      RecordIndex{1} << 58};
  std::size_t bounds = 0;
  std::size_t sorted = 0;
  std::size_t run = 0;
  std::size_t slice = 0;
  for (RecordIndex records : counts) {
    SCOPED_TRACE(records);
    EXPECT_GE(bounds_pass_bytes(4, records), bounds);
    EXPECT_GE(sorted_pass_bytes(4, records), sorted);
    EXPECT_GE(run_bytes_beside_tables(4, kMaxWindowRecords, records), run);
    EXPECT_GE(slice_records_for(records, 4), slice);
    bounds = bounds_pass_bytes(4, records);
    sorted = sorted_pass_bytes(4, records);
    run = run_bytes_beside_tables(4, kMaxWindowRecords, records);
    slice = slice_records_for(records, 4);
    // The window orders alone, 2^14 records a window.
    EXPECT_GE(bounds, size_at_most(records >> 14));
  }
  EXPECT_EQ(std::size_t{1} << 16, slice);
  // A field of 2^44 records leaves the tables their share of the budget,
  // and one worker.
  const PassFit fit =
      fit_passes_to_budget(std::size_t{64} << 20, 8, RecordIndex{1} << 44);
  EXPECT_EQ(1u, fit.workers);
  EXPECT_GE(fit.table_bytes, (std::size_t{64} << 20) / kWorkersShareDivisor);
}

// A sample of every 2^20th record of a field of 2^33 records stands for
// 2^33 points, which sizes the tables of the ranges it covers.
TEST(LocatedSample, CountsPointsPastThirtyTwoBits) {
  LocatedSample sample;
  sample.stride = RecordIndex{1} << 20;
  for (std::uint64_t k = 0; k < (1 << 13); ++k)
    sample.intervals.push_back(k);
  EXPECT_EQ(RecordIndex{1} << 33, sample.points_in({0, 1 << 13}));
  EXPECT_EQ(RecordIndex{3} << 20, sample.points_in({5, 8}));
}

}  // namespace
