// The pointfield companion, run as a user runs it.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/field_generators.h"
#include "support/test_support.h"

namespace {

// Runs the pointfield binary through its commands pack, dump, info, bin and plot in scratch
// directories and checks exit status, messages and files. Packed fields are compared as bytes, so
// signed zeros and NaN payloads count. For info -w the expected count is read from velmarit's own
// report on the same field. The plot tests look into the PNG header and the SVG text; the first is
// skipped without gnuplot, while the second hides gnuplot and expects advice on installing it.
const std::string kProgram = POINTFIELD_BINARY;

// Runs with the scratch directory as the working directory, so the tests pass bare file names and
// messages quote them the same way.
ProgramRun pointfield(const ScratchDirectory& scratch,
                      const std::vector<std::string>& arguments) {
  return run_program(kProgram, arguments, scratch.path);
}

// Each character becomes one byte, so carriage returns and missing line ends get into the file as
// the test spells them.
void write_text(const std::filesystem::path& file, const std::string& text) {
  write_bytes(file, std::vector<unsigned char>(text.begin(), text.end()));
}

TEST(Pointfield, PackReadsPairsCommentsAndSpecialValues) {
  ScratchDirectory scratch;
  // Nine of these lines hold a point; the comment line and the blank one give none. 1e400 is too
  // large for a double and becomes infinity, -1e-400 is too small and becomes -0, and
  // 2.2250738585072011e-308 rounds to the largest subnormal. The long run of zeros must keep its
  // minus sign too.
  write_text(scratch.path / "in.txt",
             "# measured\n"
             "0 0\n"
             "0.4, 1\n"
             "1.2\t3\n"
             "\n"
             "   2 ,5   # last\n"
             "-0 inf\n"
             "nan:0x7ff8000000000001 -inf\n"
             "1e400 -1e-400\n"
             "0.1 2.2250738585072011e-308\n"
             "-0.000000000000000000000000000000000000000000000000000000000000"
             "0000000000000000000000000000000000000000000000000000000000000000"
             "0000000000000000000000000000000000000000000000000000000000000000"
             "0000000000000000000000000000000000000000000000000000000000000000"
             "0000000000000000000000000000000000000000000000000000000000000000"
             "00000000000000000000000000000001 +1.5\n");
  ProgramRun run = pointfield(scratch, {"pack", "in.txt", "out.num"});
  EXPECT_EQ(0, run.exit_status) << run.stderr_text;
  const double inf = std::numeric_limits<double>::infinity();
  // Bytes are compared rather than doubles: -0 == 0 would hide a lost sign, and a NaN is unequal
  // even to itself.
  EXPECT_EQ(encode_points({{0, 0},
                           {0.4, 1},
                           {1.2, 3},
                           {2, 5},
                           {-0.0, inf},
                           {std::bit_cast<double>(0x7FF8000000000001ULL), -inf},
                           {inf, -0.0},
                           {0.1, std::bit_cast<double>(0x000FFFFFFFFFFFFFULL)},
                           {-0.0, 1.5}}),
            read_bytes(scratch.path / "out.num"));
}

// Each text is packed over an existing file, which shows at once that the message names the right
// line and that a refused input leaves the target untouched.
TEST(Pointfield, BadLinesNameTheLineAndWriteNothing) {
  struct {
    const char* text;
    const char* line;
  } const cases[] = {
      {"1 2\n3\n", ":2: "},
      {"1 2 3\n", ":1: "},
      {"1,,2\n", ":1: "},
      {"0x10 1\n", ":1: "},
      {"1 2\n\n# c\nabc 1\n", ":4: "},
      {"1;2\n", ":1: "},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new directory for each case, since the entries in it are counted at the end.
    ScratchDirectory scratch;
    write_text(scratch.path / "in.txt", c.text);
    write_bytes(scratch.path / "old.num", {1, 2, 3});
    ProgramRun run = pointfield(scratch, {"pack", "in.txt", "old.num"});
    EXPECT_EQ(1, run.exit_status);
    EXPECT_NE(std::string::npos,
              run.stderr_text.find(std::string("in.txt") + c.line))
        << run.stderr_text;
    // The target keeps what it held, and no temporary is left behind.
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3}),
              read_bytes(scratch.path / "old.num"));
    // in.txt and old.num; a third entry would be a temporary file that was not removed.
    EXPECT_EQ(2,
              std::distance(std::filesystem::directory_iterator(scratch.path),
                            std::filesystem::directory_iterator()));
  }
}

// pack and bin -t read text through one reader: a carriage return ends a
// line only before a line feed, or in text whose every line ends in one
// alone, which is read and said so once; anywhere else the line is named
// and nothing is written.
TEST(Pointfield, CarriageReturnsEndLinesOrAreRefused) {
  // Each text goes through both pack and bin. points is what pack must write and bin_output the
  // whole of bin's standard output; for a refused text both are empty, and old.num must keep its
  // bytes.
  struct {
    const char* name;
    const char* text;
    int status;
    const char* report;  // in standard error; "" for none
    std::vector<Point> points;
    const char* bin_output;
  } const cases[] = {
      {"CR LF",
       "1,2\r\n3,4\r\n",
       0,
       "",
       {{1, 2}, {3, 4}},
       "count,sum_x,sum_y\n2,4,6\n"},
      {"classic Mac OS lines",
       "1,2\r3,4\r5,6\r",
       0,
       "in.txt: its lines end in a carriage return alone",
       {{1, 2}, {3, 4}, {5, 6}},
       "count,sum_x,sum_y\n3,9,12\n"},
      {"a carriage return between two numbers",
       "1\r2\n",
       1,
       "in.txt:1: a carriage return inside the line, after '1'",
       {},
       ""},
      {"one between the points of a later line",
       "1,2\n3,4\r5,6\n",
       1,
       "in.txt:2: a carriage return inside the line, after '3,4'",
       {},
       ""},
      {"a line feed among classic Mac OS lines",
       "1,2\r3,4\r5,6\n",
       1,
       "in.txt:3: a line feed after '5,6', where the lines before end in a "
       "carriage return alone",
       {},
       ""},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    write_text(scratch.path / "in.txt", c.text);
    write_bytes(scratch.path / "old.num", {1, 2, 3});
    // With -c, which reads as many fields as a line has.
    ProgramRun pack =
        pointfield(scratch, {"pack", "-c", "1,2", "in.txt", "old.num"});
    EXPECT_EQ(c.status, pack.exit_status) << pack.stderr_text;
    const std::vector<unsigned char> old_bytes = {1, 2, 3};
    // The old bytes stand in as the expected content when the text is refused, so one comparison
    // serves both outcomes.
    EXPECT_EQ(c.status == 0 ? encode_points(c.points) : old_bytes,
              read_bytes(scratch.path / "old.num"));
    // One interval, the last stretch kept, takes every point.
    ProgramRun bin =
        pointfield(scratch, {"bin", "-w", "100", "--keep-last", "-s",
                             "count,sum", "-t", "-c", "1,2", "in.txt"});
    EXPECT_EQ(c.status, bin.exit_status) << bin.stderr_text;
    // The smallest X is 1 and 1 + 100 passes the largest, so no interval is stepped and the kept
    // stretch holds all points. For the three classic Mac OS lines that gives the count 3 and the
    // sums 1 + 3 + 5 = 9 and 2 + 4 + 6 = 12.
    EXPECT_EQ(c.bin_output, bin.stdout_text);
    for (const ProgramRun* run : {&pack, &bin}) {
      std::string said = run->stderr_text;
      // An empty report is found at position 0, so the next check holds for it without saying
      // anything; the else branch below is what tests those cases.
      std::size_t at = said.find(c.report);
      EXPECT_NE(std::string::npos, at) << said;
      // Said once; and a text without a lone carriage return hears nothing
      // of them.
      if (*c.report != '\0')
        EXPECT_EQ(std::string::npos, said.find(c.report, at + 1)) << said;
      else
        EXPECT_EQ(std::string::npos, said.find("carriage return")) << said;
    }
  }
}

// Any bit patterns, NaN payloads and signs included, survive dump | pack.
TEST(Pointfield, DumpThenPackGivesTheSameBytes) {
  ScratchDirectory scratch;
  std::mt19937_64 random(99);
  std::vector<unsigned char> bytes;
  // 4000 words of eight bytes make 2000 points.
  for (int i = 0; i < 4000; ++i) {
    std::uint64_t word = random();
    // Setting all exponent bits turns the word into an infinity or a NaN while its sign and its
    // fraction bits stay random.
    if (i % 5 == 0)
      word |= 0x7FF0000000000000ULL;  // NaNs and infinities
    // Clears the exponent and keeps the sign and fraction. It comes second, so a word whose index
    // is a multiple of 35 gets both changes and ends up subnormal or zero.
    if (i % 7 == 0)
      word &= 0x800FFFFFFFFFFFFFULL;  // subnormals and zeros
    // The lowest byte goes first, so the layout in the file does not depend on the machine running
    // the test.
    for (int b = 0; b < 8; ++b)
      bytes.push_back(static_cast<unsigned char>(word >> (8 * b)));
  }
  // Fewer than the 16 bytes of a point, so dump has to report them instead of making a point of
  // them.
  bytes.insert(bytes.end(), {9, 9, 9});  // trailing bytes
  write_bytes(scratch.path / "field.num", bytes);
  ProgramRun dump = pointfield(scratch, {"dump", "field.num", "field.txt"});
  EXPECT_EQ(0, dump.exit_status);
  EXPECT_NE(std::string::npos, dump.stderr_text.find("3 trailing bytes"));
  ProgramRun pack = pointfield(scratch, {"pack", "field.txt", "again.num"});
  EXPECT_EQ(0, pack.exit_status) << pack.stderr_text;
  // The trailing bytes never reach the text, so they are taken off before the comparison.
  bytes.resize(bytes.size() - 3);
  EXPECT_EQ(bytes, read_bytes(scratch.path / "again.num"));
}

TEST(Pointfield, InfoCountsAndStepsAsVelmaritDoes) {
  ScratchDirectory scratch;
  write_points(scratch.path / "a.num", {{0, 0}, {0.4, 1}, {1.2, 3}, {2, 5}});
  ProgramRun run = pointfield(scratch, {"info", "-w", "0.5", "a.num"});
  EXPECT_EQ(0, run.exit_status);
  // From 0 the upper bounds are 0.5, 1, 1.5 and 2. None is above the largest X, so four intervals
  // are stepped, and 2.5 would pass it. Points fall in the first (0 and 0.4) and the third (1.2);
  // the point at 2 is left over.
  EXPECT_EQ(
      "points: 4\n"
      "trailing bytes: 0\n"
      "x: 0 .. 2, NaN: 0, infinite: 0\n"
      "y: 0 .. 5, NaN: 0, infinite: 0\n"
      "x sorted: yes\n"
      "velmarit bounds: 0 .. 2\n"
      "intervals stepped: 4\n"
      "occupied: 2\n"
      "left out: 2 .. 2\n"
      "stalls: no\n",
      run.stdout_text);

  // The smallest X stands second, so the stepping has to start at 0.5 and not at the first point.
  write_points(scratch.path / "b.num", {{1, 1}, {0.5, 2}, {1.5, 3}});
  // The width is 2^-53, the distance between doubles from 0.5 up to 1. Going from 0.5 to 1
  // therefore takes 2^52 = 4503599627370496 steps. At 1 the distance doubles, the sum falls
  // halfway between two doubles and rounds back to 1, and the stepping stalls below the largest X,
  // 1.5.
  ProgramRun stall =
      pointfield(scratch, {"info", "-w", "1.1102230246251565e-16", "b.num"});
  EXPECT_NE(std::string::npos, stall.stdout_text.find("x sorted: no\n"));
  EXPECT_NE(std::string::npos,
            stall.stdout_text.find("intervals stepped: 4503599627370496\n"));
  EXPECT_NE(std::string::npos, stall.stdout_text.find("stalls: yes"));
}

// info -w counts the occupied intervals on velmarit's own passes: as many
// as velmarit writes centroids, on generated fields sorted and not, read
// from the file and from a pipe (whose bytes info keeps for that pass).
TEST(Pointfield, InfoCountsTheIntervalsVelmaritWrites) {
  ScratchDirectory scratch;
  std::mt19937_64 random(0x1AF0);
  for (int i = 0; i < 12; ++i) {
    // Even rounds take a field from generate_case, odd ones a sorted field, large for i = 1, 5 and
    // 9.
    GeneratedCase c = i % 2 == 0 ? generate_case(random, 3000, 500)
                                 : generate_sorted_case(random, i % 4 == 1);
    if (c.points.empty() || !(c.width > 0) || std::isinf(c.width))
      continue;
    SCOPED_TRACE(c.shape + " #" + std::to_string(i));
    write_points(scratch.path / "field.num", c.points);
    char width[32];
    // Seventeen significant digits are enough to read back any finite double exactly, so velmarit
    // and info step with the same width.
    std::snprintf(width, sizeof width, "%.17g", c.width);
    ProgramRun velmarit = run_program(
        VELMARIT_BINARY,
        {"-fic", "field.num", "-foc", "out.num", "-dud", width}, scratch.path);
    if (velmarit.stdout_text.find("nejsou konecne") != std::string::npos)
      continue;  // infinite X bounds: nothing is stepped
    // ASSERT on the next line guards the arithmetic after it: npos + 8 would wrap round to a small
    // position and pick some other part of the report.
    const std::size_t written = velmarit.stdout_text.find("Zapsano ");
    ASSERT_NE(std::string::npos, written) << velmarit.stdout_text;
    // The number starts after the eight characters of "Zapsano " and ends at the next space. It
    // stays text, as it is only put into the line looked for in info's output.
    const std::string count = velmarit.stdout_text.substr(
        written + 8,
        velmarit.stdout_text.find(' ', written + 8) - (written + 8));
    ProgramRun file = pointfield(scratch, {"info", "-w", width, "field.num"});
    // The shell receives the program as $0 and the width as $1, so neither needs quoting inside
    // the script.
    ProgramRun pipe = run_program(
        "/bin/sh",
        {"-c", "cat field.num | exec \"$0\" info -w \"$1\" -", kProgram, width},
        scratch.path);
    for (const ProgramRun* run : {&file, &pipe}) {
      EXPECT_EQ(0, run->exit_status) << run->stderr_text;
      // The line breaks on both sides make it a whole line; without the last one, a count of 12
      // would also match 123.
      EXPECT_NE(std::string::npos,
                run->stdout_text.find("\noccupied: " + count + "\n"))
          << run->stdout_text << "velmarit wrote " << count;
    }
  }
}

TEST(Pointfield, UsageAndMissingFiles) {
  ScratchDirectory scratch;

  // Status 2 is for a command line that is refused, 1 for a file that cannot be read. x.num does
  // not exist either, so the 2 for the width -1 shows that the arguments are checked before the
  // file is opened.
  struct {
    std::vector<std::string> arguments;
    int status;
  } const cases[] = {
      {{}, 2},
      {{"--help"}, 0},
      {{"--version"}, 0},
      {{"frobnicate"}, 2},
      {{"pack", "only-one"}, 2},
      {{"info", "-w", "-1", "x.num"}, 2},
      {{"dump", "missing.num"}, 1},
      {{"info", "missing.num"}, 1},
  };

  for (const auto& c : cases) {
    testing::Message row;
    for (const std::string& argument : c.arguments)
      row << argument << " ";
    SCOPED_TRACE(row);
    ProgramRun run = pointfield(scratch, c.arguments);
    EXPECT_EQ(c.status, run.exit_status);
    if (c.status == 1) {
      EXPECT_NE(std::string::npos, run.stderr_text.find("missing.num"));
    }
  }
}

}  // namespace

namespace {

// Asks the shell to look the name up on the PATH without starting gnuplot; std::system gives 0
// when it is found.
bool gnuplot_available() {
  return std::system("command -v gnuplot >/dev/null 2>&1") == 0;
}

// Each byte is widened to 32 unsigned bits before the shift, as a byte of 0x80 or more moved up by
// 24 would not fit a signed int. The caller must make sure that at + 3 lies within bytes.
std::uint32_t big_endian_word(const std::vector<unsigned char>& bytes,
                              std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
}

TEST(PointfieldPlot, DrawsAPngOfTheAskedSizeWithEverySeries) {
  if (!gnuplot_available())
    GTEST_SKIP() << "gnuplot is not installed";
  ScratchDirectory scratch;
  // The quote in this field's file name checks that names survive being handed on to gnuplot,
  // where a quote can end a string.
  std::vector<Point> measured;
  for (int i = 0; i < 500; ++i)
    measured.emplace_back(i, std::sin(i / 20.0));
  write_points(scratch.path / "it's_measured.num", measured);
  write_points(scratch.path / "thinned.num",
               {{25, 0.5}, {75, -0.2}, {125, 0.9}});
  write_bytes(scratch.path / "empty.num", {});
  ProgramRun run =
      pointfield(scratch, {"plot", "-o", "both.png", "-s", "640x360",
                           "it's_measured.num", "thinned.num", "empty.num"});
  ASSERT_EQ(0, run.exit_status) << run.stderr_text;
  // Three files are given and two drawn: the empty one is named on standard error and left out of
  // the count.
  EXPECT_EQ("both.png: 2 series\n", run.stdout_text);
  EXPECT_NE(std::string::npos, run.stderr_text.find("empty.num: no points"));
  std::vector<unsigned char> png = read_bytes(scratch.path / "both.png");
  // The checks below read up to byte 23, so a shorter file has to end the test here.
  ASSERT_GT(png.size(), 24u);
  const unsigned char signature[] = {0x89, 'P',  'N',  'G',
                                     '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(
      std::equal(std::begin(signature), std::end(signature), png.begin()));
  // A PNG starts with eight signature bytes, then the four of the first chunk's length and the
  // four of its type, so the width stands at 8 + 4 + 4 = 16 and the height four bytes later.
  EXPECT_EQ(640u, big_endian_word(png, 16));  // IHDR width
  EXPECT_EQ(360u, big_endian_word(png, 20));  // IHDR height

  // The SVG shows the series themselves: one plot group each, titled with
  // its file and count.
  ProgramRun svg = pointfield(
      scratch, {"plot", "-o", "both.svg", "it's_measured.num", "thinned.num"});
  ASSERT_EQ(0, svg.exit_status) << svg.stderr_text;
  auto bytes = read_bytes(scratch.path / "both.svg");
  std::string text(bytes.begin(), bytes.end());
  // (The quote in the name may come out as an entity.)
  EXPECT_NE(std::string::npos, text.find("s_measured.num (500 points)"));
  EXPECT_NE(std::string::npos, text.find("thinned.num (3 points)"));
  EXPECT_NE(std::string::npos, text.find("id=\"gnuplot_plot_2\""));
  // Together with the check before it, this pins the number of drawn series to two.
  EXPECT_EQ(std::string::npos, text.find("id=\"gnuplot_plot_3\""));
}

TEST(PointfieldPlot, SaysHowToInstallGnuplotWhenItIsMissing) {
  ScratchDirectory scratch;
  write_points(scratch.path / "a.num", {{1, 2}});
  // The empty search path hides gnuplot whether it is installed or not, so this test needs no
  // skip. /bin/sh itself is named by its full path.
  ProgramRun run = run_program(
      "/bin/sh", {"-c", "PATH=/nonexistent exec \"$0\" plot a.num", kProgram},
      scratch.path);
  EXPECT_EQ(1, run.exit_status);
  EXPECT_NE(std::string::npos,
            run.stderr_text.find("apt-get install gnuplot-nox"));
}

}  // namespace
