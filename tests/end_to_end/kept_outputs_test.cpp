// The built program against outputs kept from the x86-64 build with the x87:
// standard output and the output file, byte for byte, on the shipped
// example, the README's examples and generated fields full of NaNs,
// infinities, subnormals, ties and stalls.  Run on every processor the
// program is built for, it shows that all of them give the same bits.
//
// VELMARIT_WRITE_KEPT_OUTPUTS=1 writes the kept files instead of comparing;
// do that only with the x86-64 build, whose x87 defines the results.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

const std::filesystem::path kKept = VELMARIT_KEPT_OUTPUTS;
const std::filesystem::path kExample = VELMARIT_EXAMPLE;

double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// A double in [0, 1) from the top 53 bits of a word.
double unit(std::uint64_t word) {
  return static_cast<double>(word >> 11) * 0x1p-53;
}

std::vector<Point> four_points() {
  return {{0, 0}, {0.4, 1}, {1.2, 3}, {2, 5}};
}

std::vector<Point> tenths() {
  std::vector<Point> points;
  for (int k = 0; k <= 10; ++k)
    points.emplace_back(k / 10.0, k);
  return points;
}

// NaN X and Y with payloads (quiet and signaling), both infinities in one
// sum, signed zeros, subnormals, and sums that pass the largest double.
std::vector<Point> specials() {
  std::mt19937_64 random(11);
  std::vector<Point> points;
  for (int i = 0; i < 3000; ++i) {
    std::uint64_t word = random();
    std::uint64_t sign = word & (std::uint64_t{1} << 63);
    std::uint64_t payload = (random() & ((std::uint64_t{1} << 52) - 1)) | 1;
    double x;
    switch (word % 32) {
      case 0:
        x = from_bits(sign | std::uint64_t{0x7FF} << 52 | payload);
        break;
      case 1:
        x = from_bits(sign);
        break;
      case 2:
        x = from_bits(payload);
        break;
      default:
        x = 64 * unit(random());
    }
    double y;
    switch ((word >> 8) % 40) {
      case 0:
        y = from_bits(sign | std::uint64_t{0x7FF} << 52 | payload);
        break;
      case 1:
        y = std::numeric_limits<double>::infinity();
        break;
      case 2:
        y = -std::numeric_limits<double>::infinity();
        break;
      case 3:
        y = from_bits(sign | payload);
        break;
      case 4:
        y = from_bits(sign | std::uint64_t{0x7FE} << 52 | payload);
        break;
      case 5:
        y = -0.0;
        break;
      default:
        y = 8 * unit(random()) - 4;
    }
    points.emplace_back(x, y);
  }
  return points;
}

// Subnormal X and Y: the bounds step in units of 2^-1074 and the means
// round to subnormals.
std::vector<Point> subnormals() {
  std::mt19937_64 random(12);
  std::vector<Point> points;
  for (int i = 0; i < 3000; ++i) {
    double x = from_bits(random() % (1 << 20));
    double y = from_bits((random() >> (random() % 64)) & ((1ull << 52) - 1));
    points.emplace_back(x, random() % 2 ? y : -y);
  }
  return points;
}

// Values whose sums fall halfway between two extended values, and means
// halfway between two doubles, over X on tenths stepped by 0.1.
std::vector<Point> ties() {
  std::mt19937_64 random(13);
  std::vector<Point> points;
  for (int i = 0; i < 4000; ++i) {
    double x = static_cast<double>(random() % 1000) / 10;
    std::uint64_t odd = (random() % 64) | 1;
    double y;
    switch (random() % 5) {
      case 0:
        y = 1 + static_cast<double>(odd) * 0x1p-52;
        break;
      case 1:
        y = static_cast<double>(odd) * 0x1p-64;
        break;
      case 2:
        y = 0x1p-53;
        break;
      case 3:
        y = 0x1p53 + static_cast<double>(odd);
        break;
      default:
        y = 3 * 0x1p-54;
    }
    points.emplace_back(x, random() % 4 == 0 ? -y : y);
  }
  return points;
}

// Any bit pattern as Y.
std::vector<Point> random_bits() {
  std::mt19937_64 random(14);
  std::vector<Point> points;
  for (int i = 0; i < 4000; ++i) {
    double x = 256 * unit(random()) - 128;
    points.emplace_back(x, from_bits(random()));
  }
  return points;
}

// A width below half the spacing of the doubles at the bounds.
std::vector<Point> stall_by_small_width() {
  std::vector<Point> points;
  for (int i = 0; i < 100; ++i)
    points.emplace_back(1e16 + 3.0 * i, i);
  return points;
}

// With width 0x1.0008p-52 the stepping advances by two units, then by one,
// and stalls at 2, where the extended sum lies halfway between doubles.
std::vector<Point> stall_by_double_rounding() {
  return {{0.75, 1}, {0.75 + 0x1p-52, 2}, {1, 3},
          {1.5, 4},  {1.5 + 0x1p-52, 5},  {2, 6},
          {4.5, 7}};
}

std::vector<Point> infinite_x() {
  return {{1, 1}, {std::numeric_limits<double>::infinity(), 2}, {3, 3}};
}

// Enough points for every worker of the parallel passes.
std::vector<Point> dense(std::size_t count) {
  std::mt19937_64 random(15);
  std::vector<Point> points;
  for (std::size_t i = 0; i < count; ++i) {
    double y = random() % 1000 == 0 ? std::nan("") : unit(random()) * 10 - 5;
    points.emplace_back(100 * unit(random()), y);
  }
  return points;
}

// About 10^15 intervals, nearly every point in its own.
std::vector<Point> sparse() {
  std::mt19937_64 random(16);
  std::vector<Point> points;
  for (int i = 0; i < 8000; ++i) {
    double x = 1e6 * unit(random());  // drawn before y, on every compiler
    points.emplace_back(x, unit(random()));
  }
  return points;
}

struct KeptCase {
  const char* name;
  std::function<std::vector<Point>()> field;  // empty: the shipped example
  const char* width;
};

const KeptCase kCases[] = {
    {"example_30_days", nullptr, "30"},
    {"example_7_days", nullptr, "7"},
    {"readme_four_points", four_points, "0.5"},
    {"readme_tenths", tenths, "0.1"},
    {"specials", specials, "0.25"},
    {"subnormals", subnormals, "5e-321"},
    {"ties", ties, "0.1"},
    {"random_bits", random_bits, "0.37"},
    {"stall_by_small_width", stall_by_small_width, "1"},
    {"stall_by_double_rounding", stall_by_double_rounding,
     "2.2207170997934345e-16"},
    {"infinite_x", infinite_x, "1"},
    {"dense_parallel", [] { return dense(150000); }, "0.05"},
    {"sparse", sparse, "1e-9"},
};

std::string text_of(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(KeptOutputs, SameBytesAsTheX86Build) {
  const bool write = std::getenv("VELMARIT_WRITE_KEPT_OUTPUTS") != nullptr;
  for (const KeptCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    if (c.field)
      write_points(scratch.path / "in.num", c.field());
    else
      std::filesystem::copy_file(kExample, scratch.path / "in.num");
    ProgramRun run = run_program(
        VELMARIT_BINARY, {"-fic", "in.num", "-foc", "out.num", "-dud", c.width},
        scratch.path);
    ASSERT_EQ(0, run.exit_status);
    std::vector<unsigned char> written = read_bytes(scratch.path / "out.num");
    std::filesystem::path stdout_file =
        kKept / (std::string(c.name) + ".stdout");
    std::filesystem::path output_file = kKept / (std::string(c.name) + ".num");
    if (write) {
      write_bytes(stdout_file,
                  {run.stdout_text.begin(), run.stdout_text.end()});
      write_bytes(output_file, written);
      continue;
    }
    ASSERT_TRUE(std::filesystem::exists(output_file));
    EXPECT_EQ(text_of(read_bytes(stdout_file)), run.stdout_text);
    std::vector<unsigned char> kept = read_bytes(output_file);
    auto [differs, ignored] =
        std::mismatch(kept.begin(), kept.end(), written.begin(), written.end());
    EXPECT_TRUE(kept == written)
        << "the output file differs from " << output_file << " at byte "
        << (differs - kept.begin()) << " of " << kept.size() << " (written "
        << written.size() << ")";
  }
}

}  // namespace
