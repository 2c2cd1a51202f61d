// Ending a mapping with workers: it is gone afterwards whatever its size,
// the threads and where its start falls, with one unmap call, whose
// failure is the result, and the memory mapped next to it keeps its bytes
// (a piece dropped past the mapping's end would zero them).

#include "platform/mapping_release.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "support/test_support.h"

namespace {

// Whether any page of [mapping, mapping + size) is still mapped: mincore
// fails with ENOMEM where none is.
bool any_page_mapped(const unsigned char* mapping, std::size_t size) {
  const std::size_t page = mapping_granularity();
  unsigned char resident = 0;
  for (std::size_t at = 0; at < size; at += page) {
    if (::mincore(const_cast<unsigned char*>(mapping) + at, 1, &resident) ==
            0 ||
        errno != ENOMEM)
      return true;
  }
  return false;
}

class MappingRelease : public testing::Test {
 protected:
  void TearDown() override {
    end_file_fault_plan();
    if (reserved_ != nullptr)
      ::munmap(reserved_, reserved_bytes_);
  }

  // A file of |size| zero bytes, mapped whole with every page read, |lead|
  // pages into a reservation of the address space whose other pages, the
  // mapping's neighbours before and after it, are filled with kFill.
  // The mapping outlives the descriptor.
  const unsigned char* mapped(std::size_t size, std::size_t lead) {
    const std::size_t page = mapping_granularity();
    const auto name = (scratch_.path / "f").string();
    write_bytes(name, {});
    EXPECT_EQ(0, ::truncate(name.c_str(), static_cast<off_t>(size)));
    UniqueDescriptor file(open_regular_file_for_reading(name.c_str()));
    const std::size_t mapped_bytes = (size + page - 1) / page * page;
    reserved_bytes_ = lead * page + mapped_bytes + kNeighbourBytes;
    void* reserved = ::mmap(nullptr, reserved_bytes_, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED)
      return nullptr;
    reserved_ = static_cast<unsigned char*>(reserved);
    lead_bytes_ = lead * page;
    neighbour_ = reserved_ + lead_bytes_ + mapped_bytes;
    std::fill(reserved_, reserved_ + lead_bytes_, kFill);
    std::fill(neighbour_, neighbour_ + kNeighbourBytes, kFill);
    void* mapping = ::mmap(reserved_ + lead * page, size, PROT_READ,
                           MAP_SHARED | MAP_FIXED, file.get(), 0);
    if (mapping == MAP_FAILED)
      return nullptr;
    const auto* bytes = static_cast<const unsigned char*>(mapping);
    unsigned long sum = 0;
    for (std::size_t at = 0; at < size; at += page)
      sum += bytes[at];
    EXPECT_EQ(0u, sum);
    return bytes;
  }

  bool neighbour_kept() const {
    auto filled = [](unsigned char b) { return b == kFill; };
    return std::all_of(reserved_, reserved_ + lead_bytes_, filled) &&
           std::all_of(neighbour_, neighbour_ + kNeighbourBytes, filled);
  }

  static constexpr std::size_t kNeighbourBytes = std::size_t{4} << 20;
  static constexpr unsigned char kFill = 0xA5;

  ScratchDirectory scratch_;
  unsigned char* reserved_ = nullptr;
  std::size_t reserved_bytes_ = 0;
  std::size_t lead_bytes_ = 0;
  unsigned char* neighbour_ = nullptr;
};

TEST_F(MappingRelease, LeavesNoPageMapped) {
  const std::size_t page = mapping_granularity();

  const struct {
    std::size_t size;
    unsigned workers;
    std::size_t lead;  // pages before the mapping in its reservation
  } kCases[] = {
      {1, 15, 0},                           // one page
      {(std::size_t{64} << 20) - 1, 8, 1},  // just short of being dropped
      {std::size_t{64} << 20, 1, 0},
      {std::size_t{64} << 20, 2, 0},
      {(std::size_t{96} << 20) + 3 * page + 5, 3, 3},
      {(std::size_t{96} << 20) + 5, 15, 511},
      {std::size_t{70} << 20, 64, 7},  // more workers than page tables
      {std::size_t{70} << 20, 0, 0},
  };

  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.size << " bytes, " << c.workers << " workers");
    const unsigned char* mapping = mapped(c.size, c.lead);
    ASSERT_NE(nullptr, mapping);
    plan_file_fault(-1, FileFault::kNone);
    EXPECT_TRUE(unmap_with_workers(mapping, c.size, c.workers));
    EXPECT_EQ(std::vector<std::string>{"munmap"}, file_calls_made());
    end_file_fault_plan();
    EXPECT_FALSE(any_page_mapped(mapping, c.size));
    EXPECT_TRUE(neighbour_kept());
    ::munmap(reserved_, reserved_bytes_);
    reserved_ = nullptr;
  }
}

TEST_F(MappingRelease, AFailedUnmapIsTheResult) {
  const std::size_t size = std::size_t{80} << 20;
  const unsigned char* mapping = mapped(size, 0);
  ASSERT_NE(nullptr, mapping);
  plan_file_fault(0, FileFault::kFail);
  EXPECT_FALSE(unmap_with_workers(mapping, size, 4));
  end_file_fault_plan();
  EXPECT_TRUE(neighbour_kept());
}

// The shares of every worker count, for mappings whose start is or is not
// on a page table's boundary, of sizes that are not a whole number of page
// tables, and near the end of the address space, where a share's start
// reckoned from the mapping's could wrap around to memory below it.
TEST(MappingReleaseShares, CoverTheMappingAndNothingElse) {
  constexpr std::uintptr_t kTable = std::uintptr_t{1} << 21;
  constexpr std::uintptr_t kPage = 4096;
  const std::size_t kSizes[] = {
      std::size_t{64} << 20,
      (std::size_t{64} << 20) + 5,
      (std::size_t{96} << 20) + 3 * kPage,
      std::size_t{1} << 30,
  };
  for (std::size_t size : kSizes) {
    const std::uintptr_t starts[] = {
        kTable * 8,
        kTable * 8 + 3 * kPage,
        // Ending a page, or a page table and a page, before the address
        // space does.
        (UINTPTR_MAX - size - kPage + 1) & ~(kPage - 1),
        (UINTPTR_MAX - size - kTable - kPage + 1) & ~(kPage - 1),
    };
    const unsigned tables = static_cast<unsigned>(size / kTable + 1);
    for (std::uintptr_t start : starts) {
      for (unsigned workers = 1; workers <= tables; ++workers) {
        SCOPED_TRACE(testing::Message() << size << " bytes at " << start << ", "
                                        << workers << " workers");
        const std::uintptr_t end = start + size;
        ASSERT_EQ(start, release_share_begin(start, size, workers, 0));
        ASSERT_EQ(end, release_share_begin(start, size, workers, workers));
        std::uintptr_t previous = start;
        for (unsigned worker = 1; worker < workers; ++worker) {
          const std::uintptr_t begin =
              release_share_begin(start, size, workers, worker);
          ASSERT_LE(previous, begin);
          ASSERT_LE(begin, end);
          ASSERT_TRUE(begin == end || begin % kTable == 0);
          ASSERT_LE(begin - previous,
                    (tables + workers - 1) / workers * kTable);
          previous = begin;
        }
      }
    }
  }
}

}  // namespace
