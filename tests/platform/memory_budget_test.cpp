/*
 * Runs memory_budget_for over a table of page counts, page sizes and limits and expects a quarter
 * of the least figure in each row. The function takes all of these as arguments, so a row can
 * describe a machine other than the one running the test.
 */
#include "platform/memory_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

constexpr std::uint64_t kNoLimit = UINT64_MAX;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// A quarter of |bytes|, or of the most a size_t counts.
std::size_t quarter_of(std::uint64_t bytes) {
  // The cap comes before the cast: with a 32-bit size_t, a quarter of 16 GiB is 2^32, which the
  // cast alone would turn into 0.
  return static_cast<std::size_t>(std::min<std::uint64_t>(bytes, SIZE_MAX) / 4);
}

TEST(MemoryBudget, IsAQuarterOfTheLeastOfMemoryAndLimitsWithoutWrapping) {
  struct Case {
    const char* what;
    long pages;
    long page_bytes;
    std::uint64_t address_limit;
    std::uint64_t data_limit;
    std::uint64_t least;
  };

  // A page count or page size of -1 counts as 1 GiB of memory, so those rows expect 256 MiB.
  const Case cases[] = {
      {"4 GiB of memory", 1L << 20, 4096, kNoLimit, kNoLimit, 4 * kGiB},
      // 2^32 bytes and more wrapped a 32-bit product to 0.
      {"16 GiB of memory", 1L << 22, 4096, kNoLimit, kNoLimit, 16 * kGiB},
      {"23 GiB of memory", 6029312, 4096, kNoLimit, kNoLimit,
       std::uint64_t{6029312} * 4096},
      // More than 64 bits count, where a long has 64 bits.
      {"more bytes than a size_t counts", LONG_MAX, 1L << 16, kNoLimit,
       kNoLimit, kNoLimit},
      {"an address limit above 4 GiB", 1L << 22, 4096, 8 * kGiB, kNoLimit,
       8 * kGiB},
      {"a data limit", 1L << 22, 4096, kNoLimit, 256u << 20, 256u << 20},
      {"the lower of two limits", 1L << 22, 4096, 512u << 20, 768u << 20,
       512u << 20},
      {"memory the system does not say", -1, 4096, kNoLimit, kNoLimit, kGiB},
      {"a page size the system does not say", 1L << 22, -1, kNoLimit, kNoLimit,
       kGiB},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        memory_budget_for(c.pages, c.page_bytes, c.address_limit, c.data_limit),
        quarter_of(c.least))
        << c.what;
}

}  // namespace
