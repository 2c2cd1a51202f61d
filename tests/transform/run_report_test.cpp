#include "transform/run_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/test_support.h"

namespace {

// Sizes and counts print in full on every processor, also where long is
// 32 bits wide: beyond 2^31 and 2^32, as files of several GiB have them.
TEST(RunReport, SizesAndCountsPrintInFullBeyondThirtyTwoBits) {
  struct Case {
    long long bytes;
    std::uint64_t records;
    long long written;
    const char* expected;
  };

  const Case cases[] = {
      {0, 0, 0, "Velikost souboru: 0 bytu\nPocet bodu: 0\n\nZapsano 0 bodu\n"},
      {-1, 0, 0,  // a size that could not be had
       "Velikost souboru: -1 bytu\nPocet bodu: 0\n\nZapsano 0 bodu\n"},
      {2147483648LL, 134217728, 2147483648LL,
       "Velikost souboru: 2147483648 bytu\nPocet bodu: 134217728\n\n"
       "Zapsano 2147483648 bodu\n"},
      {5368709137LL, 4294967297u, 4294967297LL,
       "Velikost souboru: 5368709137 bytu\nPocet bodu: 4294967297\n\n"
       "Zapsano 4294967297 bodu\n"},
      {9223372036854775807LL, 576460752303423487u, 576460752303423487LL,
       "Velikost souboru: 9223372036854775807 bytu\n"
       "Pocet bodu: 576460752303423487\n\n"
       "Zapsano 576460752303423487 bodu\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(c.expected, capture_stdout([&] {
                report_input_size(c.bytes, c.records);
                report_written(c.written);
              }));
  }
}

// The input's lines of a sparse file of 2^32 + 1 records, which a 32-bit
// build opens and counts as a 64-bit one does, nothing of it read.
TEST(RunReport, OpensAndCountsAFileOfMoreThanTwoToTheThirtyTwoRecords) {
  ScratchDirectory scratch;
  const std::uint64_t records = (std::uint64_t{1} << 32) + 1;
  write_sparse_field(scratch.path / "huge.num", records * 16 + 15, {});
  RecordReader input;
  bool opened = false;
  EXPECT_EQ("Velikost souboru: 68719476767 bytu\nPocet bodu: 4294967297\n\n",
            capture_stdout([&] {
              opened = open_input_with_report(
                  (scratch.path / "huge.num").c_str(), &input);
            }));
  EXPECT_TRUE(opened);
}

}  // namespace
