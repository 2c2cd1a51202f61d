/*
 * Runs transform_point_field on small point fields and checks both what it prints and what it
 * writes. The run helper stores a field in a scratch directory, captures standard output, replaces
 * the two file paths by IN and OUT and decodes the output file, so a test can compare fixed Czech
 * texts and centroids. head builds the lines common to runs that got as far as creating the
 * output, and a test appends the lines that depend on its bounds and width. Centroids are compared
 * by bit pattern, because the rounding of the stepping is part of what is tested. The last test
 * compares against transform_point_field_reference instead of written-out results.
 */
#include "transform/transform_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/field_generators.h"
#include "support/test_support.h"
#include "transform/extended_precision.h"
#include "transform/field_thinning.h"
#include "transform/reference_run.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct RunResult {
  std::string said;
  // Also empty when the output is not a regular file, as with /dev/full, so a test has to check it
  // before dereferencing.
  std::optional<std::vector<Point>> written;  // empty when no file exists
};

// Bytes after the last whole record are dropped. Adding to i, rather than subtracting from the
// unsigned size, keeps the condition right for input shorter than one record.
std::vector<Point> decode_points(const std::vector<unsigned char>& bytes) {
  std::vector<Point> points;
  for (std::size_t i = 0; i + kRecordBytes <= bytes.size(); i += kRecordBytes)
    points.push_back(decode_record(&bytes[i]));
  return points;
}

// An output that starts with a slash is used as it stands; anything else lands in the scratch
// directory. The name must not be empty, since front() is called on it. The output is decoded into
// memory before the scratch directory goes out of scope, so the result does not depend on the
// files.
RunResult run(const std::vector<Point>& field, double width,
              const std::string& output = "out.num") {
  ScratchDirectory scratch;
  std::filesystem::path input = scratch.path / "in.num";
  write_points(input, field);
  std::filesystem::path target = output.front() == '/'
                                     ? std::filesystem::path(output)
                                     : scratch.path / output;
  RunResult got;
  got.said = capture_stdout(
      [&] { transform_point_field(input.c_str(), target.c_str(), width); });
  // Keep the file names out of the expected texts.
  for (const std::string& name : {input.string(), target.string()}) {
    // The search restarts from the beginning after each replacement. That ends because neither IN
    // nor OUT contains a path that is being replaced.
    for (std::size_t at; (at = got.said.find(name)) != std::string::npos;)
      got.said.replace(at, name.size(), name == input ? "IN" : "OUT");
  }
  // Lets a run that never created its output, or wrote to a device, come back with written empty
  // instead of trying to read it.
  if (std::filesystem::is_regular_file(target))
    got.written = decode_points(read_bytes(target));
  return got;
}

// The text from the loader's size report to the creation of the output, at 16 bytes a point:
// head(4) says 64 bytes and 4 points. It holds only for whole records and for text in which run
// has already put IN and OUT.
std::string head(long points) {
  return "Velikost souboru: " + std::to_string(16 * points) +
         " bytu\nPocet bodu: " + std::to_string(points) +
         "\n\nData ze souboru IN nactena\nVytvoren soubor OUT\n";
}

// Comparing bits tells -0.0 from 0.0 and catches an error in the last place. A size mismatch
// returns from this helper only, which keeps the loop within both vectors; the calling test goes
// on.
void expect_points(const std::vector<Point>& expected,
                   const std::vector<Point>& got) {
  ASSERT_EQ(expected.size(), got.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(bits_of(expected[i].x), bits_of(got[i].x))
        << "centroid " << i << " X " << std::hexfloat << got[i].x;
    EXPECT_EQ(bits_of(expected[i].y), bits_of(got[i].y))
        << "centroid " << i << " Y " << std::hexfloat << got[i].y;
  }
}

// Width 0.5 from 0 gives lower bounds 0, 0.5, 1 and 1.5. The first interval averages 0 and 0.4 to
// 0.2 and their Y values to 0.5, the second and fourth are empty and write nothing, and the third
// holds 1.2. The step to 2 is still taken because it equals the largest X, so the stretch reported
// as left out is 2 to 2.
TEST(TransformRun, TheTypicalRun) {
  RunResult got = run({{0, 0}, {0.4, 1}, {1.2, 3}, {2, 5}}, 0.5);
  EXPECT_EQ(head(4) +
                "X-meze bodoveho pole: 0.000000,2.000000\n"
                "Interval 2.000000,2.000000 nebyl zohlednen\n"
                "Zapsano 2 bodu\n",
            got.said);
  ASSERT_TRUE(got.written);
  expect_points({{0.2, 0.5}, {1.2, 3}}, *got.written);
}

// Quarters are exact in binary, so every point sits exactly on a bound and belongs to the interval
// that starts there. The point at 1 would start a fifth interval, which does not fit, so it is not
// written.
TEST(TransformRun, QuarterStepsLeaveTheMaximumOut) {
  RunResult got = run({{0, 1}, {0.25, 2}, {0.5, 3}, {0.75, 4}, {1, 5}}, 0.25);
  EXPECT_EQ(head(5) +
                "X-meze bodoveho pole: 0.000000,1.000000\n"
                "Interval 1.000000,1.000000 nebyl zohlednen\n"
                "Zapsano 4 bodu\n",
            got.said);
  expect_points({{0, 1}, {0.25, 2}, {0.5, 3}, {0.75, 4}}, *got.written);
}

// The lower bounds come from repeated extended addition of 0.1, so they
// drift off the decimal grid; one point sits on every bound.
TEST(TransformRun, TenthStepsAccumulateRounding) {
  const std::vector<double> bounds = {
      0,   0.1, 0.2, 0.30000000000000004, 0.4,
      0.5, 0.6, 0.7, 0.7999999999999999,  0.8999999999999999};
  std::vector<Point> field;
  for (double bound : bounds)
    field.emplace_back(bound, 1);
  field.emplace_back(0.8, 3);  // joins 0.7999999999999999 in the ninth
  field.emplace_back(0.9999999999999999, 7);  // on the final bound: left out
  field.emplace_back(1, 9);
  RunResult got = run(field, 0.1);
  // The final bound is really 0.9999999999999999; six decimals show it as 1.000000. Of the 13
  // points, two lie at or above it and two share the ninth interval, which leaves 10 centroids.
  EXPECT_EQ(head(13) +
                "X-meze bodoveho pole: 0.000000,1.000000\n"
                "Interval 1.000000,1.000000 nebyl zohlednen\n"
                "Zapsano 10 bodu\n",
            got.said);
  std::vector<Point> expected;
  for (double bound : bounds)
    expected.emplace_back(bound, 1);
  // The X sum is formed in extended precision and rounded only by the division, as a sum in double
  // could differ in the last bit. The Y mean is (1 + 3) / 2 = 2.
  expected[8] = {mean_of(static_cast<Extended>(0.7999999999999999) +
                             static_cast<Extended>(0.8),
                         2),
                 2};
  expect_points(expected, *got.written);
}

TEST(TransformRun, TenthStepsAcrossZeroMissIt) {
  // The eleventh lower bound is -1.3877787807814457e-16, so 0 and that
  // bound share the eleventh width.
  RunResult got =
      run({{-1, 0}, {-1.3877787807814457e-16, 2}, {0, 4}, {1, 0}}, 0.1);
  EXPECT_EQ(head(4) +
                "X-meze bodoveho pole: -1.000000,1.000000\n"
                "Interval 1.000000,1.000000 nebyl zohlednen\n"
                "Zapsano 2 bodu\n",
            got.said);
  // The second centroid averages the tiny negative bound with 0, which halves it exactly, and its
  // Y is (2 + 4) / 2 = 3.
  expect_points({{-1, 0}, {-0.5 * 1.3877787807814457e-16, 3}}, *got.written);
}

// With one point the smallest and largest X are both 2, so a positive width, even an infinite one,
// steps past the maximum at once. The output must still be created, with no records in it.
TEST(TransformRun, NoIntervalFitsLeavesAnEmptyFile) {
  for (double width : {1.0, 10.0, kInf}) {
    RunResult got = run({{2, 5}}, width);
    EXPECT_EQ(head(1) +
                  "X-meze bodoveho pole: 2.000000,2.000000\n"
                  "Interval 2.000000,2.000000 nebyl zohlednen\n"
                  "Zapsano 0 bodu\n",
              got.said);
    ASSERT_TRUE(got.written);
    EXPECT_TRUE(got.written->empty());
  }
}

// The step test compares the unrounded extended sum: 1 + 2^-52 + 2^-60 lies
// above max_x although it rounds to it, so nothing is stepped.
TEST(TransformRun, StepTestUsesTheUnroundedSum) {
  RunResult got = run({{1, 1}, {1 + 0x1p-52, 2}}, 0x1p-52 + 0x1p-60);
  EXPECT_EQ(head(2) +
                "X-meze bodoveho pole: 1.000000,1.000000\n"
                "Interval 1.000000,1.000000 nebyl zohlednen\n"
                "Zapsano 0 bodu\n",
            got.said);
}

// A stall means that lower bound plus width, rounded to double, is no greater than the lower
// bound, so stepping on would never end. The run then prints the error line before the usual two
// closing lines and keeps the centroids of the intervals already stepped.
TEST(TransformRun, StallsAreReportedAndEndTheStepping) {
  struct {
    const char* why;
    std::vector<Point> field;
    double width;
    // The bounds are shown with six decimals but the width with six significant digits, so 2^-53
    // and 2^-53 + 2^-80 both read 1.11022e-16.
    std::string tail;
    std::vector<Point> written;
  } const cases[] = {
      {"zero width",
       {{1, 1}, {2, 2}},
       0.0,
       "X-meze bodoveho pole: 1.000000,2.000000\n"
       "Chyba: interval 0 nezvetsi dolni mez 1.000000\n"
       "Interval 1.000000,2.000000 nebyl zohlednen\n"
       "Zapsano 0 bodu\n",
       {}},
      {"below half an ulp",
       {{1, 1}, {2, 2}},
       1e-17,
       "X-meze bodoveho pole: 1.000000,2.000000\n"
       "Chyba: interval 1e-17 nezvetsi dolni mez 1.000000\n"
       "Interval 1.000000,2.000000 nebyl zohlednen\n"
       "Zapsano 0 bodu\n",
       {}},
      // Just over half an ulp, but the 64-bit sum rounds onto the midpoint
      // first and then to even: double rounding stalls where single would
      // not.
      {"double rounding",
       {{1, 1}, {2, 2}},
       0x1p-53 + 0x1p-80,
       "X-meze bodoveho pole: 1.000000,2.000000\n"
       "Chyba: interval 1.11022e-16 nezvetsi dolni mez 1.000000\n"
       "Interval 1.000000,2.000000 nebyl zohlednen\n"
       "Zapsano 0 bodu\n",
       {}},
      // One ulp steps below 1 advance; at 1 the ulp doubles and they stall.
      {"stall after steps",
       {{1 - 4 * 0x1p-53, 1},
        {1 - 3 * 0x1p-53, 2},
        {1 - 0x1p-53, 4},
        {1, 5},
        {1.25, 6}},
       0x1p-53,
       "X-meze bodoveho pole: 1.000000,1.250000\n"
       "Chyba: interval 1.11022e-16 nezvetsi dolni mez 1.000000\n"
       "Interval 1.000000,1.250000 nebyl zohlednen\n"
       "Zapsano 3 bodu\n",
       {{1 - 4 * 0x1p-53, 1}, {1 - 3 * 0x1p-53, 2}, {1 - 0x1p-53, 4}}},
      {"negative zero width",
       {{-0.0, 1}, {1, 2}},
       -0.0,
       "X-meze bodoveho pole: -0.000000,1.000000\n"
       "Chyba: interval -0 nezvetsi dolni mez -0.000000\n"
       "Interval -0.000000,1.000000 nebyl zohlednen\n"
       "Zapsano 0 bodu\n",
       {}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RunResult got = run(c.field, c.width);
    EXPECT_EQ(head(static_cast<long>(c.field.size())) + c.tail, got.said);
    // The file must exist even where a stall at the first step leaves it without records.
    ASSERT_TRUE(got.written);
    expect_points(c.written, *got.written);
  }
}

// An infinite bound gets an error line of its own, while NaN bounds go straight to the closing
// lines. In both cases nothing is written, but the output file is created.
TEST(TransformRun, NonFiniteBounds) {
  struct {
    std::vector<Point> field;
    std::string tail;
  } const cases[] = {
      {{{0, 1}, {kInf, 2}},
       "X-meze bodoveho pole: 0.000000,Inf\n"
       "Chyba: X-meze bodoveho pole nejsou konecne\n"
       "Interval 0.000000,Inf nebyl zohlednen\n"
       "Zapsano 0 bodu\n"},
      {{{0, 1}, {-kInf, 2}},
       "X-meze bodoveho pole: -Inf,0.000000\n"
       "Chyba: X-meze bodoveho pole nejsou konecne\n"
       "Interval -Inf,0.000000 nebyl zohlednen\n"
       "Zapsano 0 bodu\n"},
      // A NaN first X makes both bounds NaN; the step test fails at once.
      {{{kNaN, 1}, {0, 2}, {5, 3}},
       "X-meze bodoveho pole: NaN,NaN\n"
       "Interval NaN,NaN nebyl zohlednen\n"
       "Zapsano 0 bodu\n"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail.substr(0, c.tail.find('\n')));
    RunResult got = run(c.field, 0.5);
    EXPECT_EQ(head(static_cast<long>(c.field.size())) + c.tail, got.said);
    ASSERT_TRUE(got.written);
    EXPECT_TRUE(got.written->empty());
  }
}

// A NaN X after the first point neither disturbs the bounds nor falls into an interval, so only 0
// and 1 give centroids. An infinite Y goes through the mean unchanged.
TEST(TransformRun, LaterNaNsAndInfiniteYsPassThrough) {
  RunResult got = run({{0, kInf}, {kNaN, 1}, {1, -kInf}, {2, 0}}, 1);
  EXPECT_EQ(head(4) +
                "X-meze bodoveho pole: 0.000000,2.000000\n"
                "Interval 2.000000,2.000000 nebyl zohlednen\n"
                "Zapsano 2 bodu\n",
            got.said);
  expect_points({{0, kInf}, {1, -kInf}}, *got.written);
}

// These runs end before any bounds are printed. The first two call the function directly, because
// run can only supply an input made of whole points.
TEST(TransformRun, FailuresBeforeStepping) {
  {
    ScratchDirectory scratch;
    std::string said = capture_stdout([&] {
      transform_point_field((scratch.path / "none.num").c_str(),
                            (scratch.path / "out.num").c_str(), 0.5);
    });
    EXPECT_EQ("Chyba: soubor nelze otevrit\n", said);
    EXPECT_FALSE(std::filesystem::exists(scratch.path / "out.num"));
  }
  {
    // A field without a complete point stops after the loader's report.
    ScratchDirectory scratch;
    // One byte short of a 16-byte record, so the size is reported but the point count is 0.
    write_bytes(scratch.path / "short.num", std::vector<unsigned char>(15));
    std::string said = capture_stdout([&] {
      transform_point_field((scratch.path / "short.num").c_str(),
                            (scratch.path / "out.num").c_str(), 0.5);
    });
    EXPECT_EQ("Velikost souboru: 15 bytu\nPocet bodu: 0\n\n", said);
    EXPECT_FALSE(std::filesystem::exists(scratch.path / "out.num"));
  }
  RunResult got = run({{0, 0}, {1, 1}}, 0.5, "no/such/dir/out.num");
  // Cuts the common text just before the line announcing the output, since here the creation fails
  // and the error takes that line's place.
  EXPECT_EQ(head(2).substr(0, head(2).find("Vytvoren")) +
                "Chyba: nelze vytvorit soubor OUT\n",
            got.said);
}

TEST(TransformRun, FailedWritesAreTheLastWord) {
  // /dev/full takes the open but refuses every byte.
  RunResult got = run({{0, 0}, {0.4, 1}, {1.2, 3}, {2, 5}}, 0.5, "/dev/full");
  EXPECT_EQ(head(4) +
                "X-meze bodoveho pole: 0.000000,2.000000\n"
                "Chyba: nelze zapsat do souboru OUT\n",
            got.said);
  // With a stall pending, the failed write still comes first and alone.
  RunResult stalled =
      run({{1 - 4 * 0x1p-53, 1}, {1, 5}, {1.25, 6}}, 0x1p-53, "/dev/full");
  EXPECT_NE(std::string::npos,
            stalled.said.find("Chyba: nelze zapsat do souboru OUT\n"));
  // The first interval holds a point, so there is something to write before the stepping stalls at
  // 1. The write error must suppress the stall message.
  EXPECT_EQ(std::string::npos, stalled.said.find("nezvetsi"));
  // Nothing to write means nothing can fail.
  RunResult empty = run({{2, 5}}, 1, "/dev/full");
  EXPECT_NE(std::string::npos, empty.said.find("Zapsano 0 bodu\n"));
}

// The run writes no records, so old bytes would survive if the output were opened without
// truncation.
TEST(TransformRun, ExistingOutputIsTruncated) {
  ScratchDirectory scratch;
  write_points(scratch.path / "in.num", {{2, 5}});
  write_bytes(scratch.path / "out.num", std::vector<unsigned char>(100, 0xAB));
  capture_stdout([&] {
    transform_point_field((scratch.path / "in.num").c_str(),
                          (scratch.path / "out.num").c_str(), 1);
  });
  EXPECT_TRUE(read_bytes(scratch.path / "out.num").empty());
}

// X runs from 0 to 369.63, which at width 3 gives about 123 intervals of some eight points each.
// The count printed must match the number of records decoded from the file.
TEST(TransformRun, OutputReadsBackAsAField) {
  std::vector<Point> field;
  for (int i = 0; i < 1000; ++i)
    field.emplace_back(i * 0.37, std::sin(i));
  RunResult got = run(field, 3.0);
  ASSERT_TRUE(got.written);
  EXPECT_NE(std::string::npos,
            got.said.find("Zapsano " + std::to_string(got.written->size()) +
                          " bodu\n"));
  EXPECT_GT(got.written->size(), 100u);
}

// A stepping plan past its entry guard, which no real walk reaches, is
// stood in for by the seam: the run then takes the plain steps and must
// give the run by definition, every line once and every byte, a stall
// and an infinite bound included.
TEST(TransformRun, APlanPastItsEntryGuardGivesTheDefinedRunOnce) {
  // A fixed seed repeats the same 40 generated cases on every run, so a failure can be reproduced.
  std::mt19937_64 random(0x6A2D);
  std::vector<GeneratedCase> cases = {
      {"a stall", {{1, 1}, {1, 2}, {2, 3}}, 0x1p-60},
      {"an infinite bound", {{1, 1}, {kInf, 2}}, 1}};
  for (int round = 0; round < 40; ++round)
    cases.push_back(generate_case(random, 1 + random() % 200,
                                  1 + static_cast<double>(random() % 100)));
  for (const GeneratedCase& c : cases) {
    SCOPED_TRACE(c.shape);
    ScratchDirectory scratch;
    const std::string input = (scratch.path / "in.num").string();
    const std::string output = (scratch.path / "out.num").string();
    write_points(input, c.points);
    const std::string defined = capture_stdout([&] {
      transform_point_field_reference(input.c_str(), output.c_str(), c.width);
    });
    const std::vector<unsigned char> defined_bytes = read_bytes(output);
    // Without this, a second run that left the output untouched would pass on the reference's
    // bytes. Both runs use the same paths, so their texts can be compared without replacing names.
    std::filesystem::remove(output);
    refuse_every_stepping_plan = true;
    const std::string said = capture_stdout(
        [&] { transform_point_field(input.c_str(), output.c_str(), c.width); });
    // The flag outlives this test, so it is cleared before the assertions: a failing ASSERT
    // returns at once and would leave it set for whatever runs next.
    refuse_every_stepping_plan = false;
    ASSERT_EQ(defined, said);
    ASSERT_EQ(defined_bytes, read_bytes(output));
  }
}

}  // namespace
