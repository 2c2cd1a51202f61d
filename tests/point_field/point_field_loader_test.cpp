/*
 * Loads files from a scratch directory, and one device, and checks what the loader hands back: its
 * printed text, result, two coordinate arrays and count. The tests go through load(), which plants
 * marker values in the outputs before the call, so an output left alone can be told from one that
 * was set. release() then frees the arrays, unless the marker is still in place.
 */
#include "point_field/point_field_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "support/test_support.h"

namespace {

struct Load {
  std::string said;
  long result;
  double* xs;
  double* ys;
  long count;
};

// Only its address matters. Unlike a null pointer, it cannot be mistaken for a null that the
// loader stored itself.
double untouched_marker[1];
double* const kUntouched = untouched_marker;

Load load(const std::filesystem::path& file) {
  // The count of -7 is a marker too: no loaded field can have a negative count.
  Load got{"", 0, kUntouched, kUntouched, -7};
  got.said = capture_stdout([&] {
    got.result = load_point_field(file.c_str(), &got.xs, &got.ys, &got.count);
  });
  return got;
}

// The X pointer decides for both arrays. The pointers are not cleared, so call this once for each
// Load.
void release(Load& got) {
  if (got.xs != kUntouched) {
    std::free(got.xs);
    std::free(got.ys);
  }
}

// The size is that of the whole file, remainder included, while the count covers complete records:
// 47 bytes are reported with 2 points.
std::string report(long size, long count) {
  return "Velikost souboru: " + std::to_string(size) +
         " bytu\nPocet bodu: " + std::to_string(count) + "\n\n";
}

TEST(LoadPointField, EverySizeGivesItsCompleteRecords) {
  ScratchDirectory scratch;
  const std::vector<Point> points = {{1.5, -2.0}, {3.25, 4.0}, {-5.0, 6.5}};
  std::vector<unsigned char> bytes = encode_points(points);
  // Runs from 48 bytes down to 1, so each record is cut at each possible byte; 15 bytes and fewer
  // give no point.
  for (std::size_t size = bytes.size(); size > 0; --size) {
    SCOPED_TRACE(size);
    write_bytes(scratch.path / "f.num",
                std::vector<unsigned char>(
                    bytes.begin(), bytes.begin() + static_cast<long>(size)));
    Load got = load(scratch.path / "f.num");
    long count = static_cast<long>(size / 16);
    EXPECT_EQ(report(static_cast<long>(size), count), got.said);
    // The result counts the bytes of complete records, not of the file: 47 bytes give 32.
    EXPECT_EQ(16 * count, got.result);
    // Stops here on a mismatch, since the loop below indexes both arrays up to this count.
    ASSERT_EQ(count, got.count);
    ASSERT_NE(nullptr, got.xs);  // zero points still give valid blocks
    ASSERT_NE(nullptr, got.ys);
    for (long i = 0; i < count; ++i) {
      EXPECT_EQ(points[static_cast<std::size_t>(i)].x, got.xs[i]);
      EXPECT_EQ(points[static_cast<std::size_t>(i)].y, got.ys[i]);
    }
    release(got);
  }
}

TEST(LoadPointField, EmptyFileIsNoError) {
  ScratchDirectory scratch;
  write_bytes(scratch.path / "empty.num", {});
  Load got = load(scratch.path / "empty.num");
  EXPECT_EQ(report(0, 0), got.said);
  EXPECT_EQ(0, got.result);
  EXPECT_EQ(0, got.count);
  release(got);
}

TEST(LoadPointField, BitPatternsArriveUnchangedAndLittleEndian) {
  ScratchDirectory scratch;
  // Byte 0 of the file is the least significant byte of X of point 0.
  std::vector<unsigned char> bytes = {
      0x01, 0, 0, 0, 0, 0, 0xF8, 0x7F,   // sNaN
      0,    0, 0, 0, 0, 0, 0,    0x80,   // -0
      0x01, 0, 0, 0, 0, 0, 0,    0,      // subnormal
      0,    0, 0, 0, 0, 0, 0xF0, 0xFF};  // -inf
  write_bytes(scratch.path / "odd.num", bytes);
  Load got = load(scratch.path / "odd.num");
  ASSERT_EQ(2, got.count);
  // Compared as bits, because a NaN equals nothing, itself included, and -0 equals +0.
  EXPECT_EQ(0x7FF8000000000001u, bits_of(got.xs[0]));
  EXPECT_EQ(0x8000000000000000u, bits_of(got.ys[0]));
  EXPECT_EQ(0x0000000000000001u, bits_of(got.xs[1]));
  EXPECT_EQ(0xFFF0000000000000u, bits_of(got.ys[1]));
  release(got);
}

// A field whose arrays a 32-bit size_t could not count (its bytes past
// 2^32) is a shortage of memory there, reported with its true size and
// count, not arrays of the wrapped size filled past their end.  A 64-bit
// build counts every file a file system holds.
TEST(LoadPointField, AFieldLargerThanTheAddressSpaceIsAShortageOfMemory) {
  if (sizeof(void*) >= 8)
    GTEST_SKIP() << "no file is that large for a 64-bit process";
  ScratchDirectory scratch;
  // Each array needs (2^29 + 1) * 8 = 2^32 + 8 bytes, which a 32-bit size_t would wrap to 8.
  const std::uint64_t records = (std::uint64_t{1} << 29) + 1;
  write_sparse_field(scratch.path / "big.num", records * 16, {});
  Load got = load(scratch.path / "big.num");
  EXPECT_EQ(
      "Velikost souboru: 8589934608 bytu\nPocet bodu: 536870913\n\n"
      "Chyba: nelze alokovat pamet",
      got.said);
  EXPECT_EQ(-1, got.result);
  // Unlike a failed open, which leaves the -7, this failure sets the count to zero.
  EXPECT_EQ(0, got.count);
  EXPECT_EQ(kUntouched, got.xs);
  release(got);
}

TEST(LoadPointField, WhatCannotBeOpenedLeavesTheFieldUntouched) {
  ScratchDirectory scratch;
  std::filesystem::create_directory(scratch.path / "dir.num");
  ASSERT_EQ(0, ::mkfifo((scratch.path / "pipe.num").c_str(), 0600));
  // A pipe without a writer must not block the open.
  for (const char* name : {"missing.num", "dir.num", "pipe.num"}) {
    SCOPED_TRACE(name);
    Load got = load(scratch.path / name);
    EXPECT_EQ("Chyba: soubor nelze otevrit\n", got.said);
    EXPECT_EQ(-1, got.result);
    EXPECT_EQ(kUntouched, got.xs);
    EXPECT_EQ(kUntouched, got.ys);
    EXPECT_EQ(-7, got.count);
  }
  // A device can be opened for reading, yet it must be refused like a missing file.
  Load device = load("/dev/zero");
  EXPECT_EQ("Chyba: soubor nelze otevrit\n", device.said);
}

}  // namespace
