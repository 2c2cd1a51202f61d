// pointfield plot's picture takes the output path of every command:
// gnuplot writes to pointfield, never to the user's output, so a failing
// gnuplot leaves the old picture, a full device or a FIFO nobody reads is
// a failure, and "-" is standard output.  Stand-ins for gnuplot draw
// known bytes; one case runs the real gnuplot where it is installed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/started_program.h"
#include "support/test_support.h"

namespace {

// The build must define the macro as a string literal. plot() hands the path to the shell as an
// argument of its own, so blanks in it need no quoting.
const std::string kPointfield = POINTFIELD_BINARY;

// Copies by the string's length, so a zero byte inside a std::string reaches the file too.
void write_text(const std::filesystem::path& file, const std::string& text) {
  write_bytes(file, std::vector<unsigned char>(text.begin(), text.end()));
}

// Takes the bytes as they are, with no change of line ends, so pictures can be compared byte for
// byte.
std::string read_text(const std::filesystem::path& file) {
  auto bytes = read_bytes(file);
  return std::string(bytes.begin(), bytes.end());
}

// Looks at the directory's own entries and not below them. rfind() with position 0 can match only
// at the start of the name, so this asks whether the name begins with the prefix.
bool litter_in(const std::filesystem::path& directory) {
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    if (entry.path().filename().string().rfind(".pointfield-", 0) == 0)
      return true;
  return false;
}

// What one run of plot() left behind. A status of -1 equals no status the tests expect, so a run
// that was killed or timed out fails its check.
struct PlotRun {
  int status = -1;  // the exit status; -1 when it did not exit
  std::string out;
  std::string err;
};

// Runs "pointfield plot -o OUTPUT OPTIONS... field.num" with |path_front|
// before PATH; a run that does not end in time is a failure, not a hang.
PlotRun plot(const ScratchDirectory& scratch, const std::string& output,
             const std::string& path_front,
             const std::vector<std::string>& options = {}) {
  // After -c and its script, sh takes the next argument as $0 and the rest as "$@". With output
  // out.png and options --format png the command becomes: pointfield plot -o out.png --format png
  // field.num. |path_front| is pasted into the script itself, so the shell expands a $PWD in it.
  // exec puts pointfield in the shell's place, so the status waited for is pointfield's own.
  std::vector<std::string> arguments = {
      "-c",
      "PATH=\"" + path_front + "$PATH\" exec \"$0\" plot -o \"$@\" field.num",
      kPointfield, output};
  // The options must follow the output, because "$@" begins right after -o and its first word is
  // taken as the output's name.
  arguments.insert(arguments.end(), options.begin(), options.end());
  StartedProgram run("/bin/sh", arguments, scratch.path);
  PlotRun result;
  int status = 0;
  // ADD_FAILURE records the failure and goes on, which a function returning a value needs, as
  // ASSERT_ macros can only return void. The result goes back with status -1 and empty texts.
  if (!run.wait_for_end(60, &status)) {
    ADD_FAILURE() << "plot did not end";
    return result;
  }
  // WEXITSTATUS means something only after a normal exit. A death by signal keeps the -1.
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  result.out = run.stdout_text();
  result.err = run.stderr_text();
  return result;
}

// A gnuplot whose script is kept in script.txt and whose picture and exit
// are |drawing|, a piece of shell.
void install_gnuplot(const std::filesystem::path& directory,
                     const std::string& drawing) {
  // The script reads all of its standard input before it draws, so script.txt holds everything
  // plot sent, and a missing script.txt shows that gnuplot was never started. The script's last
  // command gives the exit status: "printf PICTURE" ends with 0, and "true" ends with 0 but draws
  // nothing.
  std::filesystem::create_directory(directory / "bin");
  write_text(directory / "bin/gnuplot",
             "#!/bin/sh\ncat > script.txt\n" + drawing + "\n");
  ::chmod((directory / "bin/gnuplot").c_str(), 0755);
}

// One run with the shell script from install_gnuplot() as gnuplot, and everything it must leave
// behind.
struct PlotCase {
  const char* name;
  const char* drawing;
  const char* output;  // "fifo" is made a FIFO first; png whatever its end
  int status;
  // An empty piece is found in every text, so it asks nothing of standard error.
  const char* report;    // a piece of standard error
  // The file starts as "old" in each case, so "old" here means that the run did not touch it, even
  // where the output went elsewhere.
  const char* out_file;  // what out.png holds afterwards
  const char* out_text;  // standard output
};

// The line that counts the series goes to standard output while the picture goes to a file. With
// "-" the picture takes standard output, and the line must move to standard error so that it does
// not mix with the picture's bytes.
const PlotCase kPlotCases[] = {
    {"a picture replaces the old one", "printf PICTURE", "out.png", 0, "",
     "PICTURE", "out.png: 1 series\n"},
    {"a failing gnuplot leaves the old picture", "printf PART; exit 1",
     "out.png", 1, "gnuplot could not draw out.png", "old", ""},
    {"a gnuplot that draws nothing is a failure", "true", "out.png", 1,
     "gnuplot could not draw out.png", "old", ""},
    {"a full device is a failure", "printf PICTURE", "/dev/full", 1,
     "/dev/full: No space left on device", "old", ""},
    {"a FIFO nobody reads fails before gnuplot starts", "printf PICTURE",
     "fifo", 1, "fifo: a FIFO with no reader", "old", ""},
    {"- is standard output", "printf PICTURE", "-", 0,
     "pointfield: standard output: 1 series", "old", "PICTURE"},
};

// Each case gets a new directory with a one-series field, an old picture and its own gnuplot, so
// nothing carries over from the case before.
TEST(PlotOutput, TakesTheOutputPathOfEveryCommand) {
  for (const PlotCase& c : kPlotCases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    write_points(scratch.path / "field.num", {{1, 2}, {3, 4}});
    write_text(scratch.path / "out.png", "old");
    install_gnuplot(scratch.path, c.drawing);
    // Nobody opens the FIFO for reading. A plot that simply opened it for writing would block
    // until the time limit of plot() ran out.
    if (std::string(c.output) == "fifo") {
      ASSERT_EQ(0, ::mkfifo((scratch.path / "fifo").c_str(), 0600));
    }
    // The format is given because "fifo" and "/dev/full" have no end to tell it, and plot refuses
    // such names without --format.
    PlotRun run = plot(scratch, c.output, "$PWD/bin:", {"--format", "png"});
    EXPECT_EQ(c.status, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(c.report)) << run.err;
    EXPECT_EQ(c.out_file, read_text(scratch.path / "out.png"));
    EXPECT_EQ(c.out_text, run.out);
    // A program that took "-" for a name would leave a file called "-" in its working directory.
    EXPECT_FALSE(std::filesystem::exists(scratch.path / "-"));
    EXPECT_FALSE(litter_in(scratch.path));
    if (std::string(c.output) == "fifo") {
      // No script.txt means that the FIFO was refused before gnuplot ran. There is then no script
      // to look at, hence the continue.
      EXPECT_FALSE(std::filesystem::exists(scratch.path / "script.txt"));
      continue;
    }
    // gnuplot is never told the output's name: it writes where it is told
    // nothing, to its standard output.
    std::string script = read_text(scratch.path / "script.txt");
    // In gnuplot, "set output" without a name sends the drawing to standard output. The line feeds
    // on both sides make sure it is a whole line, not the start of one that names a file.
    EXPECT_NE(std::string::npos, script.find("\nset output\n")) << script;
    // For the output "-" this is stricter than it looks: no hyphen at all may stand in the script.
    // A new script line with an option or a negative number in it would fail that case.
    EXPECT_EQ(std::string::npos, script.find(c.output)) << script;
  }
}

// The one field has three points and no format is given, so this also covers the PNG that standard
// output gets by default.
TEST(PlotOutput, TheRealGnuplotDrawsToStandardOutput) {
  if (std::system("command -v gnuplot >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "gnuplot is not installed";
  ScratchDirectory scratch;
  write_points(scratch.path / "field.num", {{1, 2}, {3, 4}, {5, 3}});
  // An empty |path_front| leaves PATH as the test inherited it, so the gnuplot found is the one
  // that the check above found.
  PlotRun run = plot(scratch, "-", "");
  ASSERT_EQ(0, run.status) << run.err;
  // The eight bytes that begin every PNG. None of them is zero, so the literal reaches the
  // std::string whole.
  const std::string signature = "\x89PNG\r\n\x1a\n";
  EXPECT_EQ(0u, run.out.find(signature));
  EXPECT_FALSE(std::filesystem::exists(scratch.path / "-"));
}

// The shell of std::system() searches the same PATH that plot() passes on when its |path_front| is
// empty. The skip itself has to stay in the test's body, because GTEST_SKIP returns from the
// function it stands in.
bool gnuplot_installed() {
  return std::system("command -v gnuplot >/dev/null 2>&1") == 0;
}

// compare() cuts the range at the end of |text|, so a text shorter than |start|, even an empty
// one, is unequal and nothing is thrown.
bool starts_with(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// A run of the real gnuplot and the bytes its picture must begin with. |magic| is compared up to
// its first zero byte, so it must not contain one.
struct MagicCase {
  const char* name;
  const char* output;  // "-" is read from standard output
  std::vector<std::string> options;
  const char* magic;
};

TEST(PlotOutput, EachFormatIsWhatItsNameOrFormatSays) {
  if (!gnuplot_installed())
    GTEST_SKIP() << "gnuplot is not installed";
  // The cases cover the order in which the format is chosen: --format first, then the name's end
  // in any letter case, and PNG for standard output when neither tells. f.png with -f pdf must
  // therefore hold a PDF.
  const MagicCase cases[] = {
      {"png", "f.png", {}, "\x89PNG\r\n\x1a\n"},
      {"png of dots", "f.png", {"--style", "dots"}, "\x89PNG\r\n\x1a\n"},
      {"svg", "f.svg", {}, "<?xml"},
      {"pdf", "f.pdf", {}, "%PDF-"},
      {"eps", "f.eps", {"-s", "16cmx10cm"}, "%!PS-Adobe-3.0 EPSF-3.0"},
      {"letter case of the end is no matter", "F.PDF", {}, "%PDF-"},
      {"--format over the name's end", "f.png", {"-f", "pdf"}, "%PDF-"},
      {"--format on standard output",
       "-",
       {"--format", "eps"},
       "%!PS-Adobe-3.0 EPSF-3.0"},
      {"standard output is a PNG by default", "-", {}, "\x89PNG\r\n\x1a\n"},
      {"every option at once",
       "f.svg",
       {"-s", "6.5inx4in", "--font", "DejaVu Sans", "--font-size", "9",
        "--line-width", "2", "--point-size", "1", "--colors", "#c00000",
        "--title", "T"},
       "<?xml"},
  };
  for (const MagicCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    write_points(scratch.path / "field.num", {{1, 2}, {3, 4}, {5, 3}});
    PlotRun run = plot(scratch, c.output, "", c.options);
    ASSERT_EQ(0, run.status) << run.err;
    // The picture is looked for only where the case sent it. If the file was never written, the
    // comparison below has nothing that could match.
    std::string picture = std::string(c.output) == "-"
                              ? run.out
                              : read_text(scratch.path / c.output);
    // Only the first 40 bytes are printed on failure, since the rest of a picture is long and
    // mostly binary.
    EXPECT_TRUE(starts_with(picture, c.magic)) << picture.substr(0, 40);
  }
}

// A command line that plot must turn down, with a piece of the message that names the reason.
struct RefusedCase {
  const char* name;
  const char* output;
  std::vector<std::string> options;
  const char* report;  // a piece of standard error
};

// Status 2 stands for a command line that is refused, apart from the 1 of a run that fails while
// it draws.
TEST(PlotOutput, RefusesUnknownEndsAndUnsafeValuesBeforeGnuplotStarts) {
  // The value "red,\\042" is a backslash and three digits in the second colour, which gnuplot
  // would read as a double quote inside its string. It also shows that each colour of the list is
  // checked, not just the first, as does the empty one in "red,,blue".
  const RefusedCase cases[] = {
      {"an unknown end", "f.jpg", {}, ".png, .svg, .pdf or .eps"},
      {"no end", "picture", {}, ".png, .svg, .pdf or .eps"},
      {"an unknown format",
       "f.png",
       {"--format", "jpeg"},
       "--format is png, svg, pdf or eps"},
      {"a PNG in centimetres",
       "f.png",
       {"-s", "16cmx10cm"},
       "a PNG is sized in pixels"},
      {"a size of two units", "f.pdf", {"-s", "16cmx4in"}, "same unit"},
      {"a font with a quote",
       "f.png",
       {"--font", "Sans\" at 0,0"},
       "--font takes"},
      {"a font with a backslash",
       "f.png",
       {"--font", "Sans\\"},
       "--font takes"},
      {"a font with a line feed",
       "f.png",
       {"--font", "Sans\nsystem 'id'"},
       "--font takes"},
      {"a font with a backquote", "f.png", {"--font", "`id`"}, "--font takes"},
      {"a font with its size", "f.png", {"--font", "Sans,12"}, "--font takes"},
      {"a colour with a quote",
       "f.png",
       {"--colors", "red\""},
       "--colors takes"},
      {"a colour with a backslash",
       "f.png",
       {"--colors", "red,\\042"},
       "--colors takes"},
      {"a colour with a control character",
       "f.png",
       {"--colors", "re\td"},
       "--colors takes"},
      {"a colour of five digits",
       "f.png",
       {"--colors", "#12345"},
       "--colors takes"},
      {"an empty colour", "f.png", {"--colors", "red,,blue"}, "--colors takes"},
      {"a font size of 0",
       "f.png",
       {"--font-size", "0"},
       "--font-size takes a number above 0"},
      {"a NaN line width",
       "f.png",
       {"--line-width", "nan"},
       "--line-width takes a number above 0"},
      {"a huge point size",
       "f.png",
       {"--point-size", "1e9"},
       "--point-size takes a number above 0"},
      {"an unknown style",
       "f.png",
       {"--style", "bars"},
       "--style takes points, dots"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    write_points(scratch.path / "field.num", {{1, 2}});
    // This gnuplot would succeed if it were called, so a missing script.txt can only come from the
    // refusal.
    install_gnuplot(scratch.path, "printf PICTURE");
    PlotRun run = plot(scratch, c.output, "$PWD/bin:", c.options);
    EXPECT_EQ(2, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(c.report)) << run.err;
    EXPECT_FALSE(std::filesystem::exists(scratch.path / "script.txt"));
    // The refusal comes before the output is created, so not even an empty file may be there.
    EXPECT_FALSE(std::filesystem::exists(scratch.path / c.output));
  }
}

// Options and the pieces of script they must lead to. The pieces are looked for one by one, so
// their order in the script is not checked.
struct ScriptCase {
  const char* name;
  const char* output;
  std::vector<std::string> options;
  std::vector<const char*> pieces;  // each in the script
  long long points;                 // of field.num, made sparse
};

TEST(PlotOutput, TheOptionsReachTheScriptAsTheyWereRead) {
  // The middle cases hold the limit from both sides: 1000000 points are still drawn as points by
  // pngcairo, 1000001 become dots on the png terminal, and a given --style points wins over the
  // count. A piece such as "with dots title" also shows that no point size stands between the two
  // words.
  const ScriptCase cases[] = {
      {"a PNG by cairo, the legend below the axis label",
       "f.png",
       {},
       {"set terminal pngcairo size 1000,600\n",
        "set key outside bottom center horizontal\n",
        "with points pt 7 ps 0.4 title"},
       3},
      {"a field of over a million points as dots, by libgd",
       "f.png",
       {},
       {"set terminal png truecolor size 1000,600\n", "with dots title"},
       1000001},
      {"a million points still as points",
       "f.png",
       {},
       {"set terminal pngcairo", "with points pt 7"},
       1000000},
      {"a style given keeps its points",
       "f.png",
       {"--style", "points"},
       {"set terminal pngcairo", "with points pt 7"},
       1000001},
      {"sizes, font and colour",
       "f.pdf",
       {"-s", "16cmx10cm", "--font", "DejaVu Sans", "--font-size", "9.5",
        "--style", "linespoints", "--line-width", "0.75", "--point-size", "2",
        "--colors", "#C00000"},
       {"set terminal pdfcairo size 16cm,10cm font \"DejaVu Sans,9.5\"\n",
        "with linespoints pt 7 ps 2 lw 0.75 lc rgb \"#C00000\" title"},
       3},
      {"the format of --format, not of the name",
       "f.png",
       {"-f", "SVG", "--style", "lines"},
       {"if (strstrt(GPVAL_TERMINALS, \" svg \") == 0) exit status 3\n",
        "set terminal svg size 1000,600\n", "with lines lw 1.5 title"},
       3},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    {
      std::filesystem::path field = scratch.path / "field.num";
      // resize_file() needs a file that exists, so an empty one is written first.
      write_points(field, {});
      // A point takes 16 bytes, two doubles, so 1000001 points make 16000016 bytes. The added
      // bytes read as zero, which makes each point (0, 0), and where the file system supports
      // holes they take almost no space on disk.
      std::filesystem::resize_file(field,
                                   static_cast<std::uintmax_t>(c.points) * 16);
    }
    install_gnuplot(scratch.path, "printf PICTURE");
    PlotRun run = plot(scratch, c.output, "$PWD/bin:", c.options);
    ASSERT_EQ(0, run.status) << run.err;
    std::string script = read_text(scratch.path / "script.txt");
    for (const char* piece : c.pieces)
      EXPECT_NE(std::string::npos, script.find(piece)) << piece << " not in\n"
                                                       << script;
  }
}

// The script that plot sends begins with a check that exits with 3 when gnuplot lacks the
// terminal. Here gnuplot exits with 3 whatever it is sent, and plot must turn that into a message
// of its own and a status of 1. The name pdfcairo follows from the .pdf end.
TEST(PlotOutput, AGnuplotWithoutTheTerminalIsNamed) {
  ScratchDirectory scratch;
  write_points(scratch.path / "field.num", {{1, 2}});
  write_text(scratch.path / "f.pdf", "old");
  install_gnuplot(scratch.path, "exit 3");
  PlotRun run = plot(scratch, "f.pdf", "$PWD/bin:");
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos,
            run.err.find("the installed gnuplot has no pdfcairo terminal"))
      << run.err;
  EXPECT_EQ("old", read_text(scratch.path / "f.pdf"));
}

}  // namespace
