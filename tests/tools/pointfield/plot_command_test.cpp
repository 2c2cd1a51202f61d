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

const std::string kPointfield = POINTFIELD_BINARY;

void write_text(const std::filesystem::path& file, const std::string& text) {
  write_bytes(file, std::vector<unsigned char>(text.begin(), text.end()));
}

std::string read_text(const std::filesystem::path& file) {
  auto bytes = read_bytes(file);
  return std::string(bytes.begin(), bytes.end());
}

bool litter_in(const std::filesystem::path& directory) {
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    if (entry.path().filename().string().rfind(".pointfield-", 0) == 0)
      return true;
  return false;
}

struct PlotRun {
  int status = -1;  // the exit status; -1 when it did not exit
  std::string out;
  std::string err;
};

// Runs "pointfield plot -o OUTPUT field.num" with |path_front| before
// PATH; a run that does not end in time is a failure, not a hang.
PlotRun plot(const ScratchDirectory& scratch, const std::string& output,
             const std::string& path_front) {
  StartedProgram run(
      "/bin/sh",
      {"-c",
       "PATH=\"" + path_front + "$PATH\" exec \"$0\" plot -o \"$1\" field.num",
       kPointfield, output},
      scratch.path);
  PlotRun result;
  int status = 0;
  if (!run.wait_for_end(60, &status)) {
    ADD_FAILURE() << "plot did not end";
    return result;
  }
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
  std::filesystem::create_directory(directory / "bin");
  write_text(directory / "bin/gnuplot",
             "#!/bin/sh\ncat > script.txt\n" + drawing + "\n");
  ::chmod((directory / "bin/gnuplot").c_str(), 0755);
}

struct PlotCase {
  const char* name;
  const char* drawing;
  const char* output;  // "fifo" is made a FIFO first
  int status;
  const char* report;    // a piece of standard error
  const char* out_file;  // what out.png holds afterwards
  const char* out_text;  // standard output
};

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

TEST(PlotOutput, TakesTheOutputPathOfEveryCommand) {
  for (const PlotCase& c : kPlotCases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    write_points(scratch.path / "field.num", {{1, 2}, {3, 4}});
    write_text(scratch.path / "out.png", "old");
    install_gnuplot(scratch.path, c.drawing);
    if (std::string(c.output) == "fifo") {
      ASSERT_EQ(0, ::mkfifo((scratch.path / "fifo").c_str(), 0600));
    }
    PlotRun run = plot(scratch, c.output, "$PWD/bin:");
    EXPECT_EQ(c.status, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(c.report)) << run.err;
    EXPECT_EQ(c.out_file, read_text(scratch.path / "out.png"));
    EXPECT_EQ(c.out_text, run.out);
    EXPECT_FALSE(std::filesystem::exists(scratch.path / "-"));
    EXPECT_FALSE(litter_in(scratch.path));
    if (std::string(c.output) == "fifo") {
      EXPECT_FALSE(std::filesystem::exists(scratch.path / "script.txt"));
      continue;
    }
    // gnuplot is never told the output's name: it writes where it is told
    // nothing, to its standard output.
    std::string script = read_text(scratch.path / "script.txt");
    EXPECT_NE(std::string::npos, script.find("\nset output\n")) << script;
    EXPECT_EQ(std::string::npos, script.find(c.output)) << script;
  }
}

TEST(PlotOutput, TheRealGnuplotDrawsToStandardOutput) {
  if (std::system("command -v gnuplot >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "gnuplot is not installed";
  ScratchDirectory scratch;
  write_points(scratch.path / "field.num", {{1, 2}, {3, 4}, {5, 3}});
  PlotRun run = plot(scratch, "-", "");
  ASSERT_EQ(0, run.status) << run.err;
  const std::string signature = "\x89PNG\r\n\x1a\n";
  EXPECT_EQ(0u, run.out.find(signature));
  EXPECT_FALSE(std::filesystem::exists(scratch.path / "-"));
}

}  // namespace
