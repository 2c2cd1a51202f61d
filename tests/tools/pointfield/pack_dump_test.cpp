// pack and dump run as users run them: the text forms other tools write,
// and the text forms other tools read.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Runs the pointfield binary in scratch directories and checks its status, its text and the bytes
// of its files. The first test goes from points to text and back through dump and pack; the second
// goes from foreign text to points through pack alone. Results are compared as encoded bytes, not
// as doubles, because NaN equals nothing and -0 equals 0, so a comparison of values could not tell
// whether either survived.
const std::string kPointfield = POINTFIELD_BINARY;

void write_text(const std::filesystem::path& file, const std::string& text) {
  write_bytes(file, std::vector<unsigned char>(text.begin(), text.end()));
}

// A quiet NaN with sign and payload clear. The bits are spelled out because files are compared
// byte for byte: this is the one NaN that dump writes as plain "nan", and what pack must make of
// "nan" and "NaN".
const double kNaN = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});
const double kPayloadNaN =
    std::bit_cast<double>(std::uint64_t{0xFFF8000000000001});

TEST(DumpFormats, Cases) {
  ScratchDirectory scratch;
  write_points(scratch.path / "f.num",
               {{-0.0, HUGE_VAL}, {0.1, kNaN}, {-HUGE_VAL, kPayloadNaN}});

  // Options go between "dump" and the file name. No output is named, so the text comes on standard
  // output.
  struct {
    std::vector<std::string> options;
    const char* text;
  } const cases[] = {
      {{}, "-0 inf\n0.1 nan\n-inf nan:0xfff8000000000001\n"},
      {{"--header"}, "x y\n-0 inf\n0.1 nan\n-inf nan:0xfff8000000000001\n"},
      {{"-f", "csv", "--header"},
       "x,y\n-0,inf\n0.1,nan\n-inf,nan:0xfff8000000000001\n"},
      {{"--format", "tsv"},
       "-0\tinf\n0.1\tnan\n-inf\tnan:0xfff8000000000001\n"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> arguments = {"dump"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("f.num");
    ProgramRun run = run_program(kPointfield, arguments, scratch.path);
    EXPECT_EQ(0, run.exit_status) << run.stderr_text;
    EXPECT_EQ(c.text, run.stdout_text);
    // What dump writes, pack reads back to the same bytes (a header is
    // skipped with -H).
    write_text(scratch.path / "f.txt", run.stdout_text);
    std::vector<std::string> pack = {"pack", "f.txt", "again.num"};
    // The first X is -0, so text without a header starts with '-' and an 'x' can only be the
    // header's. -H goes in after "pack", ahead of the file names.
    if (run.stdout_text[0] == 'x')
      pack.insert(pack.begin() + 1, "-H");
    ProgramRun packed = run_program(kPointfield, pack, scratch.path);
    EXPECT_EQ(0, packed.exit_status) << packed.stderr_text;
    EXPECT_EQ(read_bytes(scratch.path / "f.num"),
              read_bytes(scratch.path / "again.num"));
  }
}

// Files as numpy.savetxt, pandas.DataFrame.to_csv, R's write.csv and a
// spreadsheet write them.
TEST(PackText, ReadsWhatOtherToolsWrite) {
  // Every row holds the same two points, so one expected file serves them all. In the spreadsheet
  // row the text also has a byte order mark, CRLF line ends and a ';' inside a field: "a;b,1,0.5"
  // must split at the commas alone, or column 2 would be b instead of 1.
  struct {
    const char* name;
    std::string text;
    std::vector<std::string> options;
  } const cases[] = {
      {"numpy.savetxt",
       "# x y\n1.000000000000000000e+00 5.000000000000000000e-01\n"
       "2.000000000000000000e+00 nan\n",
       {}},
      {"numpy.savetxt, delimiter=','",
       "1.000000000000000000e+00,5.000000000000000000e-01\n"
       "2.000000000000000000e+00,nan\n",
       {}},
      {"pandas.to_csv", ",x,y\n0,1.0,0.5\n1,2.0,nan\n", {"-H", "-c", "2,3"}},
      {"pandas.to_csv, quoting=QUOTE_ALL",
       "\"\",\"x\",\"y\"\n\"0\",\"1.0\",\"0.5\"\n\"1\",\"2.0\",\"nan\"\n",
       {"--header", "--columns", "2,3"}},
      {"R write.csv",
       "\"\",\"x\",\"y\"\n\"1\",1,0.5\n\"2\",2,NaN\n",
       {"-H", "-c", "2,3"}},
      {"a spreadsheet",
       "\xEF\xBB\xBFlabel;x,y\r\na;b,1,0.5\r\nc,2,NaN\r\n",
       {"-H", "-c", "2,3"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    write_text(scratch.path / "in.txt", c.text);
    std::vector<std::string> arguments = {"pack"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.insert(arguments.end(), {"in.txt", "out.num"});
    ProgramRun run = run_program(kPointfield, arguments, scratch.path);
    EXPECT_EQ(0, run.exit_status) << run.stderr_text;
    EXPECT_EQ(encode_points({{1, 0.5}, {2, kNaN}}),
              read_bytes(scratch.path / "out.num"));
  }
}

}  // namespace
