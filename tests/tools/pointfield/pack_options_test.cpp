// pack's options for the text other programs write, run as users run
// them on the files kept in tests/data/text: GMT's multi-segment tables,
// R's write.csv, pandas' to_csv, a spreadsheet's ';' and decimal commas,
// ISO 8601 time stamps; and the README's GMT recipe on a multi-segment
// table.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Runs pack on copies of the fixture files and checks three things together: the exit status, what
// is said on standard error and the bytes of the output. Further tests cover refused option
// combinations and times carried through dump and back. The GmtRecipe tests then follow a
// multi-segment table through pointfield and velmarit, and pin what info and bin say about NaN X
// values. Each run has its own scratch directory as working directory, so files are named without
// a path.
const std::string kPointfield = POINTFIELD_BINARY;
const std::string kVelmarit = VELMARIT_BINARY;
const std::filesystem::path kTexts =
    std::filesystem::path(VELMARIT_SOURCE_DIR) / "tests/data/text";

const double kNaN = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});

// One run of pack. A non-zero status also means that no output file may be left, and then points
// is not looked at.
struct PackCase {
  const char* name;
  const char* fixture;
  std::vector<std::string> options;
  int status;
  std::vector<Point> points;  // when it succeeds
  const char* said;           // a part of standard error; "" for nothing
};

// Rows for one fixture mostly follow a user's steps: the refusal with its hint, then the run with
// the hinted option. The expected times can be checked by hand: 12:30 is 45000 s after midnight,
// and 1709251200 + 45000 = 1709296200; the next midnight is 86400 s on, at 1709337600.
std::vector<PackCase> pack_cases() {
  // The points of all segments run on as one list; skipping a header leaves no mark where a
  // segment began.
  const std::vector<Point> gmt = {{0, 0}, {0.4, 1}, {1.2, 3}, {2, 5}};
  // --missing keeps the record and puts NaN in the field, so three records stay three; with
  // --missing-skip, as in the list below, the record at X = 2 goes altogether.
  const std::vector<Point> with_nan = {{1, 0.5}, {2, kNaN}, {3, 0.25}};
  const std::vector<Point> without = {{1, 0.5}, {3, 0.25}};
  // 2024-03-01T00:00:00Z and the times after it in iso_times.csv.
  const std::vector<Point> times = {
      {1709251200, 1}, {1709296200, 2}, {1709296200.25, 3}, {1709337600, 4}};
  return {
      {"GMT's segment headers are refused with a hint",
       "gmt_segments.txt",
       {},
       1,
       {},
       "gmt_segments.txt:2: expected two numbers, got '> -Z1 "},
      {"and the hint", "gmt_segments.txt", {}, 1, {}, "--segments skip"},
      {"skipped", "gmt_segments.txt", {"--segments", "skip"}, 0, gmt, ""},
      {"R's write.csv: NA refused",
       "r_write_csv.csv",
       {"-H", "-c", "2,3"},
       1,
       {},
       "r_write_csv.csv:3: expected numbers in columns 2 and 3, got "
       "'\"2\",2,NA' (a missing value? --missing 'NA' reads it as NaN"},
      {"read as NaN",
       "r_write_csv.csv",
       {"-H", "-c", "2,3", "--missing", "NA"},
       0,
       with_nan,
       ""},
      {"or the record skipped, and said so",
       "r_write_csv.csv",
       {"-H", "-c", "2,3", "--missing", "NA", "--missing-skip"},
       0,
       without,
       "r_write_csv.csv: records skipped for a missing value: 1"},
      {"pandas' empty field refused",
       "pandas_to_csv.csv",
       {"-H", "-c", "2,3"},
       1,
       {},
       "pandas_to_csv.csv:3: expected numbers in columns 2 and 3, got "
       "'1,2.0,' (a missing value? --missing '' reads it"},
      {"read as NaN",
       "pandas_to_csv.csv",
       {"-H", "-c", "2,3", "--missing", ""},
       0,
       with_nan,
       ""},
      {"pandas' na_rep",
       "pandas_na_rep.csv",
       {"-H", "-c", "2,3", "--missing", "NA", "--missing", "NULL"},
       0,
       with_nan,
       ""},
      {"a spreadsheet's header refused",
       "spreadsheet_decimal_comma.csv",
       {},
       1,
       {},
       "spreadsheet_decimal_comma.csv:1: expected two numbers, got 'x;y' "
       "(a header? -H skips"},
      {"its decimal commas refused with their hint",
       "spreadsheet_decimal_comma.csv",
       {"-H"},
       1,
       {},
       ":2: expected two numbers, got '1,0;0,5' (fields separated by ';' "
       "with decimal commas? --decimal-comma reads them)"},
      {"then its empty field",
       "spreadsheet_decimal_comma.csv",
       {"-H", "--decimal-comma"},
       1,
       {},
       ":3: "},
      {"read",
       "spreadsheet_decimal_comma.csv",
       {"-H", "--decimal-comma", "--missing", ""},
       0,
       {{1, 0.5}, {2, kNaN}, {3, 0.25}},
       ""},
      {"with its delimiter named",
       "spreadsheet_decimal_comma.csv",
       {"-H", "--decimal-comma", "-d", ";", "--missing", ""},
       0,
       {{1, 0.5}, {2, kNaN}, {3, 0.25}},
       ""},
      {"ISO 8601 times refused with a hint",
       "iso_times.csv",
       {"-H"},
       1,
       {},
       "iso_times.csv:2: expected two numbers, got '2024-03-01T00:00:00Z,1' "
       "(an ISO 8601 time in X? --time-unit"},
      {"a time with a blank in it, as pandas writes one",
       "iso_times.csv",
       {"-H", "--time-unit", "unix"},
       1,
       {},
       "iso_times.csv:3: expected an ISO 8601 time (or a number) and a "
       "number, got '2024-03-01 12:30:00,2' (a time with a blank before its "
       "hours? -d ','"},
      {"read as unix seconds",
       "iso_times.csv",
       {"-H", "-d", ",", "--time-unit", "unix"},
       0,
       times,
       ""},
  };
}

TEST(PackOptions, ReadTheFilesOtherProgramsWrite) {
  for (const PackCase& c : pack_cases()) {
    SCOPED_TRACE(std::string(c.fixture) + ": " + c.name);
    ScratchDirectory scratch;
    // Copied so that the command can name the file bare: the expected messages begin with that
    // name, as in "gmt_segments.txt:2:".
    std::filesystem::copy_file(kTexts / c.fixture, scratch.path / c.fixture);
    std::vector<std::string> arguments = {"pack"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.insert(arguments.end(), {c.fixture, "out.num"});
    ProgramRun run = run_program(kPointfield, arguments, scratch.path);
    EXPECT_EQ(c.status, run.exit_status) << run.stderr_text;
    // An empty said demands silence, which a search for "" could not check, since it is found in
    // any text.
    if (std::string(c.said).empty())
      EXPECT_EQ("", run.stderr_text);
    else
      EXPECT_NE(std::string::npos, run.stderr_text.find(c.said))
          << run.stderr_text;
    // The output is checked in both outcomes: the exact records after a success, and no file at
    // all after a refusal, not even an empty or partial one.
    if (c.status == 0)
      EXPECT_EQ(encode_points(c.points), read_bytes(scratch.path / "out.num"));
    else
      EXPECT_FALSE(std::filesystem::exists(scratch.path / "out.num"));
  }
}

// A leap second was in fact inserted at the end of 2016-12-31, so the time is a real one. It must
// be refused with a message of its own that quotes the whole line, not with the general "expected"
// message.
TEST(PackOptions, ALeapSecondIsRefusedAsOne) {
  ScratchDirectory scratch;
  write_bytes(scratch.path / "t.txt",
              {'2', '0', '1', '6', '-', '1', '2', '-', '3', '1', 'T', '2',
               '3', ':', '5', '9', ':', '6', '0', 'Z', ' ', '1', '\n'});
  ProgramRun run =
      run_program(kPointfield, {"pack", "--time-unit", "mjd", "t.txt", "t.num"},
                  scratch.path);
  EXPECT_EQ(1, run.exit_status);
  EXPECT_NE(std::string::npos,
            run.stderr_text.find("t.txt:1: a leap second (:60) in "
                                 "'2016-12-31T23:59:60Z 1'"))
      << run.stderr_text;
}

// Status 2 sets a usage error apart from the status 1 of a line that can't be read. in.txt is
// never written here, so the complaint has to come from the options themselves and not from the
// missing input. The last two rows draw one message for different reasons: ";;" is two characters,
// while "." is a single one that is still not accepted.
TEST(PackOptions, RefusedCombinationsAreUsageErrors) {
  struct {
    std::vector<std::string> options;
    const char* said;
  } const cases[] = {
      {{"--decimal-comma", "-d", ","}, "--decimal-comma needs a delimiter"},
      {{"--missing-skip"}, "--missing-skip needs --missing TEXT"},
      {{"--segments", "keep"}, "--segments is skip or nan"},
      {{"--time-unit", "gps"}, "--time-unit is unix, mjd or jd"},
      {{"-d", ";;"}, "--delimiter takes one character"},
      {{"-d", "."}, "--delimiter takes one character"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    ScratchDirectory scratch;
    std::vector<std::string> arguments = {"pack"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.insert(arguments.end(), {"in.txt", "out.num"});
    ProgramRun run = run_program(kPointfield, arguments, scratch.path);
    EXPECT_EQ(2, run.exit_status);
    EXPECT_NE(std::string::npos, run.stderr_text.find(c.said))
        << run.stderr_text;
  }
}

// dump --time-unit writes times that pack --time-unit reads back to the
// same bytes, in each unit.
TEST(PackOptions, TimesDumpedReadBackByteForByte) {
  // jd is the hardest of the three units. These days lie near 2460370.5, where neighbouring
  // doubles are 2^-31 day or about 40 microseconds apart, so the quarter second in the third row
  // isn't held exactly, yet it has to be dumped as .25 and not as a longer fraction.
  for (const char* unit : {"unix", "mjd", "jd"}) {
    SCOPED_TRACE(unit);
    ScratchDirectory scratch;
    std::filesystem::copy_file(kTexts / "iso_times.csv",
                               scratch.path / "iso_times.csv");
    // The comma has to be named for this file, because its third line has a blank between date and
    // hours.
    ProgramRun packed = run_program(kPointfield,
                                    {"pack", "-H", "-d", ",", "--time-unit",
                                     unit, "iso_times.csv", "t.num"},
                                    scratch.path);
    ASSERT_EQ(0, packed.exit_status) << packed.stderr_text;
    ProgramRun dumped = run_program(
        kPointfield,
        {"dump", "-f", "csv", "--time-unit", unit, "t.num", "t.csv"},
        scratch.path);
    ASSERT_EQ(0, dumped.exit_status) << dumped.stderr_text;
    std::vector<unsigned char> text = read_bytes(scratch.path / "t.csv");
    // The text is the same for all three units and in one form whatever the input used:
    // "2024-03-01 12:30:00" comes out with a T and a Z, and a fraction is written only where there
    // is one.
    EXPECT_EQ(
        "2024-03-01T00:00:00Z,1\n2024-03-01T12:30:00Z,2\n"
        "2024-03-01T12:30:00.25Z,3\n2024-03-02T00:00:00Z,4\n",
        std::string(text.begin(), text.end()));
    // Neither -H nor -d is needed now: the dump was made without --header, and its times have no
    // blanks.
    ProgramRun again = run_program(
        kPointfield, {"pack", "--time-unit", unit, "t.csv", "again.num"},
        scratch.path);
    ASSERT_EQ(0, again.exit_status) << again.stderr_text;
    EXPECT_EQ(read_bytes(scratch.path / "t.num"),
              read_bytes(scratch.path / "again.num"));
  }
}

// The README's recipe on a multi-segment table: gmt convert -bo2d writes
// a NaN record for each segment header (gmt_segments_bo2d.num, its output
// for gmt_segments.txt), whose NaN first X leaves velmarit nothing to
// step, which info and bin say; pack --segments nan writes the same
// bytes, and pack --segments skip the field velmarit thins.
TEST(GmtRecipe, AMultiSegmentTableThinsThroughPack) {
  ScratchDirectory scratch;
  for (const char* name : {"gmt_segments.txt", "gmt_segments_bo2d.num"})
    std::filesystem::copy_file(kTexts / name, scratch.path / name);

  ProgramRun nan_records = run_program(
      kPointfield,
      {"pack", "--segments", "nan", "gmt_segments.txt", "nan_records.num"},
      scratch.path);
  ASSERT_EQ(0, nan_records.exit_status) << nan_records.stderr_text;
  EXPECT_EQ(read_bytes(scratch.path / "gmt_segments_bo2d.num"),
            read_bytes(scratch.path / "nan_records.num"));

  // Only the printed count is checked, not velmarit's exit status; "Zapsano N bodu" gives the
  // number of points written.
  ProgramRun thinned_binary = run_program(
      kVelmarit,
      {"-fic", "gmt_segments_bo2d.num", "-foc", "b.num", "-dud", "0.5"},
      scratch.path);
  EXPECT_NE(std::string::npos,
            thinned_binary.stdout_text.find("Zapsano 0 bodu"))
      << thinned_binary.stdout_text;
  // The table has two segment headers, hence two NaN values of X. info still ends with status 0:
  // this is a remark on standard error, not a failure.
  ProgramRun info =
      run_program(kPointfield, {"info", "gmt_segments_bo2d.num"}, scratch.path);
  EXPECT_EQ(0, info.exit_status);
  EXPECT_NE(std::string::npos,
            info.stderr_text.find("gmt_segments_bo2d.num: X holds 2 NaN "
                                  "values; the first X is NaN, so are the X "
                                  "bounds: no interval is stepped"))
      << info.stderr_text;
  EXPECT_NE(std::string::npos, info.stderr_text.find("--segments skip"));
  ProgramRun bin = run_program(
      kPointfield, {"bin", "-w", "0.5", "gmt_segments_bo2d.num"}, scratch.path);
  EXPECT_EQ(0, bin.exit_status);
  EXPECT_NE(std::string::npos,
            bin.stderr_text.find("the first X is NaN, so are the X bounds"))
      << bin.stderr_text;

  ProgramRun packed = run_program(
      kPointfield, {"pack", "--segments", "skip", "gmt_segments.txt", "f.num"},
      scratch.path);
  ASSERT_EQ(0, packed.exit_status) << packed.stderr_text;
  // With steps of 0.5, X = 0 and 0.4 share the first interval and average to (0.2, 0.5), while 1.2
  // is alone in its interval and stays (1.2, 3). Intervals without points write nothing, and the
  // last point, at X = 2, goes into no record, so four points become two.
  ProgramRun thinned = run_program(
      kVelmarit, {"-fic", "f.num", "-foc", "thinned.num", "-dud", "0.5"},
      scratch.path);
  EXPECT_NE(std::string::npos, thinned.stdout_text.find("Zapsano 2 bodu"))
      << thinned.stdout_text;
  EXPECT_EQ(encode_points({{0.2, 0.5}, {1.2, 3}}),
            read_bytes(scratch.path / "thinned.num"));
}

// A NaN X after the first is in no interval and never a bound, and info
// says so beside its counts.
TEST(GmtRecipe, InfoSaysWhatALaterNaNXMeans) {
  ScratchDirectory scratch;
  // The NaN is kept off the first place on purpose: a NaN first X makes the bounds NaN and draws a
  // different message, which the test above covers.
  write_points(scratch.path / "f.num", {{0, 0}, {kNaN, 1}, {2, 2}});
  ProgramRun info = run_program(kPointfield, {"info", "f.num"}, scratch.path);
  EXPECT_EQ(0, info.exit_status);
  EXPECT_EQ(
      "pointfield: f.num: X holds 1 NaN values; a NaN X is in no "
      "interval and never an X bound: the bounds are those of the "
      "other points\n",
      info.stderr_text);
  // The same file without its NaN point must draw no remark, so the message can't be one that info
  // always prints.
  write_points(scratch.path / "g.num", {{0, 0}, {2, 2}});
  EXPECT_EQ(
      "",
      run_program(kPointfield, {"info", "g.num"}, scratch.path).stderr_text);
}

// bin says the same of a NaN X wherever it lies after the first: in the
// few points after the last four, or among them; and nothing without one.
TEST(GmtRecipe, BinSaysWhatALaterNaNXMeans) {
  const std::string warning =
      "pointfield: f.num: a NaN X is in no interval and never an X bound: "
      "the bounds are those of the other points\n";

  struct Case {
    std::size_t points;
    std::size_t nan_at;  // points: none
    bool warned;
  };

  // With 3 points there is no full group of four, so the NaN is among the leftovers. In 40 points,
  // index 5 falls in the second group. With 41, index 40 is the single point after ten groups and
  // also the last X, so the upper bound has to come from index 39. The row with 40 and 40 has no
  // NaN, as the index is never reached.
  const Case cases[] = {
      {3, 1, true}, {40, 5, true}, {41, 40, true}, {40, 40, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.points << " points, NaN at " << c.nan_at);
    ScratchDirectory scratch;
    std::vector<Point> points;
    // X is the index itself, so the points are in ascending order apart from the NaN.
    for (std::size_t i = 0; i < c.points; ++i)
      points.push_back({i == c.nan_at ? kNaN : static_cast<double>(i), 1.0});
    write_points(scratch.path / "f.num", points);
    ProgramRun bin = run_program(
        kPointfield, {"bin", "-w", "2", "f.num", "out.csv"}, scratch.path);
    EXPECT_EQ(0, bin.exit_status);
    // The warning first, then the left-out stretch as always.
    EXPECT_EQ(c.warned, bin.stderr_text.rfind(warning, 0) == 0)
        << bin.stderr_text;
    // A run without a NaN must not mention one anywhere, in the message about the left-out stretch
    // either; the check above looks only at the start of the text.
    EXPECT_EQ(c.warned, bin.stderr_text.find("NaN") != std::string::npos);
  }
}

}  // namespace
