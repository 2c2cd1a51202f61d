// pointfield thin run as a script runs it: velmarit's bytes on generated
// fields, its statuses and messages, --origin, --keep-last and --quiet.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/field_generators.h"
#include "support/test_support.h"
#include "transform/centroid_sums.h"
#include "transform/interval_step.h"

namespace {

// Runs pointfield thin and velmarit on the same fields in a scratch directory and compares the
// files they write byte for byte, with velmarit as the reference. Generated and hand-picked fields
// go through thin_as_velmarit, where velmarit's report decides whether thin must succeed or fail.
// A table of command lines fixes status, standard error and output for the options and the refused
// arguments. For --keep-last on generated fields the expected bytes are velmarit's plus one
// centroid summed here. Outputs outlive a single run within a scratch directory, so loops that
// expect no output remove the old one first.
const std::string kPointfield = POINTFIELD_BINARY;
const std::string kVelmarit = VELMARIT_BINARY;

// Without a precision, std::to_chars gives the shortest text that reads back as the same double,
// so both programs are handed exactly the width the field was generated with.
std::string shortest(double value) {
  char text[32];
  // std::to_chars writes no terminating zero; the string's end comes from result.ptr. The shortest
  // form of a double takes at most 24 characters, so 32 are enough and the error code is not
  // looked at.
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Takes the bits as they are, without a numeric conversion, so a NaN can be written down by its
// exact pattern.
double word_as_double(std::uint64_t word) {
  return std::bit_cast<double>(word);
}

// How velmarit's report ended a run, which thin must tell by its status.
bool velmarit_reports_an_error(const std::string& report) {
  return report.find("Chyba") != std::string::npos;
}

// Runs velmarit and thin on |field| with |width|: thin writes velmarit's
// bytes and succeeds where velmarit reports no error; it fails and leaves
// no output where velmarit does.  Returns whether the run succeeded.
bool thin_as_velmarit(const ScratchDirectory& scratch,
                      const std::vector<Point>& field, double width) {
  write_points(scratch.path / "field.num", field);
  // Callers run many fields in one scratch directory. An output left by the field before would
  // make the exists() check below fail, or stand in for bytes that this run never wrote.
  std::filesystem::remove(scratch.path / "velmarit.num");
  std::filesystem::remove(scratch.path / "thin.num");
  // velmarit's exit status is not checked; only the text of its report decides what is expected of
  // thin.
  ProgramRun velmarit = run_program(
      kVelmarit,
      {"-fic", "field.num", "-foc", "velmarit.num", "-dud", shortest(width)},
      scratch.path);
  ProgramRun thin = run_program(
      kPointfield, {"thin", "-w", shortest(width), "field.num", "thin.num"},
      scratch.path);
  if (field.empty()) {
    // velmarit creates nothing for a field without points; thin writes
    // the empty field that thinning nothing gives.
    EXPECT_EQ(0, thin.exit_status) << thin.stderr_text;
    EXPECT_TRUE(read_bytes(scratch.path / "thin.num").empty());
    return true;
  }
  if (velmarit_reports_an_error(velmarit.stdout_text)) {
    EXPECT_EQ(1, thin.exit_status) << velmarit.stdout_text;
    EXPECT_FALSE(std::filesystem::exists(scratch.path / "thin.num"));
    return false;
  }
  EXPECT_EQ(0, thin.exit_status) << thin.stderr_text;
  EXPECT_EQ(read_bytes(scratch.path / "velmarit.num"),
            read_bytes(scratch.path / "thin.num"));
  // Also reached when an expectation above has failed, since EXPECT does not leave the function.
  // Callers that want to stop must ask HasFailure().
  return true;
}

TEST(ThinCommand, WritesVelmaritsBytesOnGeneratedFields) {
  ScratchDirectory scratch;
  // A fixed seed gives the engine the same sequence in each run, so a field named in a failure's
  // trace can be had again.
  std::mt19937_64 random(20261225);
  // Few intervals (dense owners) and very many (sparse shards).
  const double targets[] = {3, 300, 30000, 1e7};
  int compared = 0;
  for (int i = 0; i < 40; ++i) {
    // Of each four rounds, the one with i % 4 == 3 is sparse and the one with i % 4 == 2 is
    // sorted; the sorted ones are large for i = 2, 10, 18, 26 and 34. The number of points asked
    // for, 1 + random() % 3000, runs from 1 to 3000.
    GeneratedCase c =
        i % 4 == 3 ? generate_sparse_case(random, 1 + random() % 3000, 1e9)
        : i % 4 == 2
            ? generate_sorted_case(random, /*large=*/i % 8 == 2)
            : generate_case(random, 1 + random() % 3000, targets[i % 4]);
    // Written as a negation so that a NaN width, for which width > 0 is false, is passed over as
    // well.
    if (!(c.width > 0))
      continue;  // thin takes a width > 0 only
    SCOPED_TRACE(c.shape + " #" + std::to_string(i) + ", width " +
                 shortest(c.width));
    if (thin_as_velmarit(scratch, c.points, c.width))
      ++compared;
    // One field that differs is enough; stopping here keeps its files and trace from being
    // followed by further failures.
    if (testing::Test::HasFailure())
      break;
  }
  // Skipped widths and runs that velmarit ends with an error do not count. At least 26 of the 40
  // fields must have succeeded, or the test would pass having compared too little.
  EXPECT_GT(compared, 25);
}

// The fields where velmarit's definition is easiest to get wrong.
TEST(ThinCommand, WritesVelmaritsBytesOnSpecialFields) {
  const double nan = word_as_double(0x7FF8000000000000);
  const double inf = std::numeric_limits<double>::infinity();

  struct SpecialField {
    const char* name;
    std::vector<Point> points;
    double width;
  };

  // No expected result stands in the table: velmarit's run on the same field supplies it. The
  // widths matter as much as the points: 1e-17 is lost when added to 1, which stalls the first
  // step, while 1e308 passes the largest X at once.
  const SpecialField fields[] = {
      {"no points", {}, 1},
      {"a NaN first X: nothing stepped", {{nan, 1}, {0, 2}, {1, 3}}, 0.5},
      {"a NaN X after the first", {{0, 1}, {nan, 2}, {1, 3}, {2, 4}}, 0.5},
      {"-0 and +0, -0 first", {{-0.0, 1}, {0.0, 2}, {1, 3}, {2, 4}}, 0.5},
      {"+0 and -0, +0 first", {{0.0, 1}, {-0.0, 2}, {1, 3}, {2, 4}}, 0.5},
      {"NaN and infinite Y", {{0, nan}, {0.1, inf}, {0.2, -inf}, {1, 1}}, 0.5},
      {"sorted", {{0, 0}, {0.4, 1}, {1.2, 3}, {2, 5}}, 0.5},
      {"the double nearest 0.1 from -1",
       {{-1, 0}, {0, 1}, {0.6, 2}, {1, 3}},
       0.1},
      // About 10^15 intervals: only the closed form steps them.
      {"huge interval count", {{0, 1}, {0.5, 2}, {1e6, 3}, {3e5, 4}}, 1e-9},
      {"a width wider than the field", {{0, 1}, {2, 5}}, 10},
      {"a width near the largest double", {{0, 1}, {2, 5}}, 1e308},
      // velmarit reports these as errors, and thin fails on them.
      {"a stall", {{1, 1}, {2, 2}}, 1e-17},
      {"an infinite X", {{0, 1}, {inf, 2}}, 1},
      {"a negative infinite X", {{-inf, 1}, {0, 2}}, 1},
  };
  ScratchDirectory scratch;
  for (const SpecialField& field : fields) {
    SCOPED_TRACE(field.name);
    // The result is dropped on purpose, as some of these fields are meant to end in an error.
    thin_as_velmarit(scratch, field.points, field.width);
  }
}

// With width 0.5 from 0, the interval 0 .. 0.5 takes the first two points, giving (0.2, 0.5), and
// 1 .. 1.5 takes (1.2, 3). The point at 2 starts a stretch that no full interval covers, so it is
// left out unless --keep-last is given.
const std::vector<Point> kFourPoints = {{0, 0}, {0.4, 1}, {1.2, 3}, {2, 5}};

// One command line with all it must produce. An empty output with status 0 means a file without
// points; with any other status the output is not compared and the file must not exist.
struct ThinCase {
  const char* name;
  std::vector<std::string> arguments;  // after "thin"
  int status;
  std::vector<Point> output;  // written to out.num when it succeeds
  std::string message;        // the whole of standard error
};

// Status 1 stands for a run that failed on its data or its files, status 2 for arguments refused
// beforehand; only the messages of the latter end in the help line.
std::vector<ThinCase> thin_cases() {
  const std::string help = "\nTry 'pointfield thin --help' for more.\n";
  // An origin of 0.25 moves the bounds to 0.25, 0.75, 1.25 and 1.75. The point at 0 falls below
  // them, 0.4 and 1.2 are each alone in an interval, and 1.75 + 0.5 passes 2, so 1.75 .. 2 is left
  // out. The stall at 0.125 comes from rounding: doubles just below it lie about 1.39e-17 apart,
  // so adding 1e-17 still moves up by one, but from 0.125 on they lie about 2.78e-17 apart and the
  // sum rounds back.
  return {
      {"velmarit's intervals",
       {"-w", "0.5", "four.num", "out.num"},
       0,
       {{0.2, 0.5}, {1.2, 3}},
       "pointfield: four.num: 4 points read, 2 written; X bounds 0 .. 2; "
       "width 0.5; left out 2 .. 2\n"},
      {"quiet",
       {"-q", "-w", "0.5", "four.num", "out.num"},
       0,
       {{0.2, 0.5}, {1.2, 3}},
       ""},
      {"the last stretch kept",
       {"--keep-last", "--quiet", "-w", "0.5", "four.num", "out.num"},
       0,
       {{0.2, 0.5}, {1.2, 3}, {2, 5}},
       ""},
      {"an origin inside the field",
       {"--origin", "0.25", "-w", "0.5", "four.num", "out.num"},
       0,
       {{0.4, 1}, {1.2, 3}},
       "pointfield: four.num: 4 points read, 2 written; X bounds 0 .. 2; "
       "width 0.5 from origin 0.25; left out 1.75 .. 2\n"},
      {"an origin below the field, the last stretch kept",
       {"--origin", "-1", "--keep-last", "-w", "0.5", "four.num", "out.num"},
       0,
       {{0.2, 0.5}, {1.2, 3}, {2, 5}},
       "pointfield: four.num: 4 points read, 3 written; X bounds 0 .. 2; "
       "width 0.5 from origin -1; the last stretch 2 .. 2 kept\n"},
      {"an origin above the field",
       {"-q", "--origin", "3", "-w", "0.5", "four.num", "out.num"},
       0,
       {},
       ""},
      {"a stall",
       {"-w", "1e-17", "four.num", "out.num"},
       1,
       {},
       "pointfield: four.num: the width 1e-17 does not raise the lower bound "
       "0.125: the stepping stalls there\n"},
      {"an input that is not there",
       {"-w", "1", "none.num", "out.num"},
       1,
       {},
       "pointfield: none.num: No such file or directory\n"},
      {"no width",
       {"four.num", "out.num"},
       2,
       {},
       "pointfield thin: thin needs -w WIDTH" + help},
      {"a zero width",
       {"-w", "0", "four.num", "out.num"},
       2,
       {},
       "pointfield thin: --width must be a number > 0" + help},
      {"a NaN width",
       {"-w", "nan", "four.num", "out.num"},
       2,
       {},
       "pointfield thin: --width must be a number > 0" + help},
      {"a width that is no number",
       {"-w", "0.5x", "four.num", "out.num"},
       2,
       {},
       "pointfield thin: --width takes a number, not '0.5x'" + help},
      {"an infinite origin",
       {"--origin", "-inf", "-w", "1", "four.num", "out.num"},
       2,
       {},
       "pointfield thin: --origin must be finite" + help},
      {"no output",
       {"-w", "1", "four.num"},
       2,
       {},
       "pointfield thin: thin takes INPUT and OUTPUT" + help},
      {"the output is the input",
       {"-w", "1", "four.num", "./four.num"},
       2,
       {},
       "pointfield thin: the output './four.num' is the input 'four.num'" +
           help},
      {"an unknown option",
       {"--bounds", "multiplied", "-w", "1", "four.num", "out.num"},
       2,
       {},
       "pointfield thin: unknown option or missing argument '--bounds'" + help},
  };
}

TEST(ThinCommand, StatusesMessagesAndOptions) {
  ScratchDirectory scratch;
  // Written once for all cases, so no case may change it. The one that names it as its output,
  // './four.num', has to be refused before anything is written.
  write_points(scratch.path / "four.num", kFourPoints);
  for (const ThinCase& c : thin_cases()) {
    SCOPED_TRACE(c.name);
    // A successful case leaves out.num behind, and a failing case after it must find none.
    std::filesystem::remove(scratch.path / "out.num");
    std::vector<std::string> arguments = {"thin"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ProgramRun run = run_program(kPointfield, arguments, scratch.path);
    EXPECT_EQ(c.status, run.exit_status);
    EXPECT_EQ(c.message, run.stderr_text);
    EXPECT_EQ("", run.stdout_text);
    if (c.status == 0)
      EXPECT_EQ(encode_points(c.output), read_bytes(scratch.path / "out.num"));
    else
      EXPECT_FALSE(std::filesystem::exists(scratch.path / "out.num"));
  }
}

// A failed run leaves what the output held; standard input and output
// work as files do.
TEST(ThinCommand, KeepsTheOldOutputOnFailureAndReadsStandardInput) {
  ScratchDirectory scratch;
  write_points(scratch.path / "four.num", kFourPoints);
  // A point that thinning four.num cannot give, so any write to old.num would show.
  write_points(scratch.path / "old.num", {{7, 7}});
  ProgramRun stalled =
      run_program(kPointfield, {"thin", "-w", "1e-17", "four.num", "old.num"},
                  scratch.path);
  EXPECT_EQ(1, stalled.exit_status);
  EXPECT_EQ(encode_points({{7, 7}}), read_bytes(scratch.path / "old.num"));
  // sh -c takes the first argument after the script as $0, which hands over the program's path
  // without quoting it into the script. The status of a pipeline is that of its last command, here
  // thin.
  ProgramRun piped = run_program(
      "/bin/sh",
      {"-c", "cat four.num | exec \"$0\" thin -q -w 0.5 - - > piped.num",
       kPointfield},
      scratch.path);
  EXPECT_EQ(0, piped.exit_status) << piped.stderr_text;
  EXPECT_EQ(encode_points({{0.2, 0.5}, {1.2, 3}}),
            read_bytes(scratch.path / "piped.num"));
}

// With the origin at the smallest X thin steps velmarit's intervals, and
// --keep-last adds the centroid of the stretch velmarit leaves out: both
// follow from velmarit's bytes and a sum over that stretch.
TEST(ThinCommand, OriginAndKeptStretchFollowFromVelmaritsRun) {
  ScratchDirectory scratch;
  std::mt19937_64 random(20261226);
  int compared = 0;
  for (int i = 0; i < 24; ++i) {
    GeneratedCase c = generate_case(random, 1 + random() % 2000, 300);
    // The first X seeds both bounds below. A NaN there would stay, because every comparison with
    // it is false.
    if (!(c.width > 0) || c.points.empty() || !std::isfinite(c.points[0].x))
      continue;
    double min_x = c.points[0].x;
    double max_x = c.points[0].x;
    for (Point point : c.points) {
      // A NaN X later in the field fails both comparisons and leaves the bounds alone. Of -0 and
      // +0, which compare equal, the one met first stays.
      if (min_x > point.x)
        min_x = point.x;
      if (point.x > max_x)
        max_x = point.x;
    }
    if (!std::isfinite(min_x) || !std::isfinite(max_x))
      continue;
    // The stepping's final lower bound, where the kept stretch starts.
    double lower = min_x;
    // take_step returns an empty optional while a step was taken and then leaves the upper bound
    // in next, which becomes the new lower bound. The loop gives up after a million steps.
    double next = 0.0;
    std::optional<SteppingStop> stop;
    std::size_t steps = 0;
    while (!(stop = take_step(lower, c.width, max_x, &next)) &&
           ++steps < 1000000)
      lower = next;
    // An empty stop, left when the step limit was reached, also differs from kPassedMax, so those
    // fields are skipped together with stalled ones.
    if (stop != SteppingStop::kPassedMax)
      continue;
    CentroidSums kept;
    for (Point point : c.points)
      if (point.x >= lower && point.x <= max_x)
        kept.add(point.x, point.y);
    SCOPED_TRACE(c.shape + " #" + std::to_string(i));
    write_points(scratch.path / "field.num", c.points);
    const std::string width = shortest(c.width);
    ProgramRun velmarit = run_program(
        kVelmarit, {"-fic", "field.num", "-foc", "v.num", "-dud", width},
        scratch.path);
    ProgramRun origin = run_program(kPointfield,
                                    {"thin", "-q", "-w", width, "--origin",
                                     shortest(min_x), "field.num", "o.num"},
                                    scratch.path);
    ProgramRun keep_last = run_program(
        kPointfield,
        {"thin", "-q", "-w", width, "--keep-last", "field.num", "k.num"},
        scratch.path);
    // ASSERT, because o.num and k.num from an earlier round may still be there and would be
    // compared if a failed run were let through.
    ASSERT_EQ(0, origin.exit_status) << origin.stderr_text;
    ASSERT_EQ(0, keep_last.exit_status) << keep_last.stderr_text;
    std::vector<unsigned char> expected = read_bytes(scratch.path / "v.num");
    // Compared before the kept centroid is appended: --origin alone must add nothing to velmarit's
    // bytes.
    EXPECT_EQ(expected, read_bytes(scratch.path / "o.num"));
    if (!kept.empty()) {
      std::vector<unsigned char> last =
          encode_points({{kept.mean_x(), kept.mean_y()}});
      // The kept stretch lies above all stepped intervals, so its centroid comes last in the file.
      expected.insert(expected.end(), last.begin(), last.end());
    }
    EXPECT_EQ(expected, read_bytes(scratch.path / "k.num"));
    ++compared;
  }
  // At least 13 of the 24 rounds must get past the skips above and be compared.
  EXPECT_GT(compared, 12);
}

}  // namespace
