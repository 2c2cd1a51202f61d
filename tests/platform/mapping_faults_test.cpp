#include "platform/mapping_faults.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "platform/file_services.h"
#include "support/test_support.h"

namespace {

volatile sig_atomic_t handed_on = 0;

void count_bus_error(int) { handed_on = handed_on + 1; }

// A read of pages the file no longer backs comes back as a failed read,
// on the reading thread, and the pages before the cut still read.
TEST(MappingFaults, AReadPastAShortenedFileIsAFailedRead) {
  ScratchDirectory scratch;
  const auto file = scratch.path / "f.num";
  const std::size_t kBytes = 4 * mapping_granularity();
  write_bytes(file, std::vector<unsigned char>(kBytes, 7));
  UniqueDescriptor input(open_regular_file_for_reading(file.c_str()));
  ASSERT_TRUE(input.valid());
  const unsigned char* mapping = map_for_reading(input.get(), kBytes, 0);
  ASSERT_NE(nullptr, mapping);
  std::filesystem::resize_file(file, mapping_granularity());
  MappingFaultScope faults;
  unsigned sum = 0;
  EXPECT_TRUE(
      read_mapping_guarded(mapping, kBytes, [&] { sum += mapping[0]; }));
  EXPECT_EQ(7u, sum);
  EXPECT_FALSE(read_mapping_guarded(
      mapping, kBytes, [&] { sum += mapping[2 * mapping_granularity()]; }));
  // The jump restored the signal mask: a second fault is caught as well.
  EXPECT_FALSE(read_mapping_guarded(mapping, kBytes,
                                    [&] { sum += mapping[kBytes - 1]; }));
  EXPECT_TRUE(unmap(mapping, kBytes));
}

// A SIGBUS that is not a guarded read goes to the handler that was there
// before, and that handler is back once the last scope has gone.
TEST(MappingFaults, OtherBusErrorsReachTheHandlerBefore) {
  struct sigaction counting {};

  counting.sa_handler = count_bus_error;
  sigemptyset(&counting.sa_mask);

  struct sigaction before {};

  ASSERT_EQ(0, sigaction(SIGBUS, &counting, &before));
  handed_on = 0;
  {
    MappingFaultScope outer;
    MappingFaultScope inner;
    raise(SIGBUS);
    EXPECT_EQ(1, handed_on);
    // Sent, not raised by a fault: even inside guarded reads it is not
    // taken for a page the file no longer backs.
    const unsigned char byte = 0;
    EXPECT_TRUE(read_mapping_guarded(&byte, 1, [] { raise(SIGBUS); }));
    EXPECT_EQ(2, handed_on);
  }

  struct sigaction now {};

  ASSERT_EQ(0, sigaction(SIGBUS, nullptr, &now));
  EXPECT_EQ(reinterpret_cast<void*>(count_bus_error),
            reinterpret_cast<void*>(now.sa_handler));
  raise(SIGBUS);
  EXPECT_EQ(3, handed_on);
  sigaction(SIGBUS, &before, nullptr);
}

}  // namespace
