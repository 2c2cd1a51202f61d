#include "row_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// A value drawn to reach every branch of the shortest text: NaN with and
// without a payload, infinities, zeros of both signs, subnormals, whole
// numbers and random bit patterns.
double awkward_value(std::mt19937_64& random) {
  switch (random() % 8) {
    case 0:
      return std::numeric_limits<double>::quiet_NaN();
    case 1:
      return std::bit_cast<double>(std::uint64_t{0x7ff8000000000000} |
                                   (random() & 0xfffff));
    case 2:
      return random() % 2 ? -0.0 : std::numeric_limits<double>::infinity();
    case 3:
      return std::bit_cast<double>(random() & 0x000fffffffffffff);
    case 4:
      return static_cast<double>(static_cast<int>(random() % 2001) - 1000);
    default:
      return std::bit_cast<double>(random());
  }
}

struct Rows {
  std::vector<IntervalRow> rows;
  std::vector<double> values;
};

Rows generated_rows(std::mt19937_64& random, std::size_t count,
                    std::size_t columns) {
  Rows made;
  made.values.resize(count * columns);
  for (double& value : made.values)
    value = awkward_value(random);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t members =
        random() % 4 == 0 ? ~std::uint64_t{0} - random() % 3 : random() % 90;
    made.rows.push_back(
        {i, 0.0, 1.0, members, made.values.data() + i * columns, columns});
  }
  return made;
}

// Rows given in pieces of every size, chunks full and part full, on 1 to
// 15 workers: the text is that of the rows formatted one by one.
TEST(RowText, GivesTheTextOfTheRowsOneByOneForAnyWorkersAndPieces) {
  std::mt19937_64 random(20261225);

  struct Case {
    std::size_t rows;
    char separator;
    std::vector<bool> count_column;
  };

  const Case kCases[] = {
      {0, ',', {true, false, false}},
      {1, '\t', {false, false}},
      {1023, ',', {false, true}},
      {kRowTextChunkRows, ',', {true, false, false}},
      {kRowTextChunkRows + 1, '\t', {true, false, false, false, false}},
  };
  for (unsigned workers : {1u, 2u, 3u, 8u, 15u}) {
    FixedWorkerCount fixed(workers);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::to_string(c.rows) + " rows, " +
                   std::to_string(workers) + " workers");
      const Rows made = generated_rows(random, c.rows, c.count_column.size());
      std::string expected;
      for (const IntervalRow& row : made.rows)
        append_row_line(c.separator, c.count_column, row.count, row.values,
                        &expected);
      std::string written;
      int writes = 0;
      const auto write = [&](const std::string& text) {
        written += text;
        ++writes;
        return true;
      };
      RowText text(c.separator, c.count_column);
      for (std::size_t at = 0; at < made.rows.size();) {
        const std::size_t piece =
            std::min<std::size_t>(made.rows.size() - at, 1 + random() % 700);
        ASSERT_TRUE(text.add(made.rows.data() + at, piece, write));
        at += piece;
      }
      ASSERT_TRUE(text.flush(write));
      EXPECT_EQ(expected, written);
      // A second flush has nothing more to give.
      ASSERT_TRUE(text.flush(write));
      EXPECT_EQ(expected.size(), written.size());
      if (c.rows > kRowTextChunkRows) {
        EXPECT_GT(writes, static_cast<int>(workers));
      }
    }
  }
}

// A refused write ends the rows: add() and flush() say so.
TEST(RowText, ARefusedWriteIsReported) {
  std::mt19937_64 random(7);
  const Rows made = generated_rows(random, kRowTextChunkRows + 10, 2);
  FixedWorkerCount fixed(3);
  const auto refuse = [](const std::string&) { return false; };
  RowText full_chunk(',', {false, false});
  EXPECT_FALSE(full_chunk.add(made.rows.data(), made.rows.size(), refuse));
  RowText part_chunk(',', {false, false});
  ASSERT_TRUE(part_chunk.add(made.rows.data(), 10, refuse));
  EXPECT_FALSE(part_chunk.flush(refuse));
}

}  // namespace
