// pointfield stopped by SIGINT, SIGTERM or SIGHUP in the middle of a run:
// its temporary file is gone, the old output is as it was, a gnuplot it
// started is dead, and the caller sees the run end by that signal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/started_program.h"
#include "support/test_support.h"

namespace {

const std::string kPointfield = POINTFIELD_BINARY;

// Generous: the machine may be slow, loaded or emulated.
constexpr double kPatienceSeconds = 60;

void write_text(const std::filesystem::path& file, const std::string& text) {
  write_bytes(file, std::vector<unsigned char>(text.begin(), text.end()));
}

std::string read_text(const std::filesystem::path& file) {
  auto bytes = read_bytes(file);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> temporaries_in(
    const std::filesystem::path& directory) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(".pointfield-", 0) == 0)
      found.push_back(name);
  }
  return found;
}

// A gnuplot that starts a picture, tells its process number, and then
// never finishes: the plot is mid-run for as long as the test needs.
void install_slow_gnuplot(const std::filesystem::path& directory) {
  std::filesystem::create_directory(directory / "bin");
  write_text(directory / "bin/gnuplot",
             "#!/bin/sh\n"
             "printf 'part of a picture'\n"
             "echo $$ > gnuplot.pid.new && mv gnuplot.pid.new gnuplot.pid\n"
             "exec sleep 120\n");
  ::chmod((directory / "bin/gnuplot").c_str(), 0755);
}

bool process_is_gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

struct InterruptedCommand {
  const char* name;
  std::vector<std::string> arguments;  // after "pointfield"; "in" is a FIFO
  const char* output;
  bool text_input;
  bool plot;
};

TEST(InterruptedRuns, LeaveTheOldOutputAndNoTemporaryAndEndByTheSignal) {
  const InterruptedCommand commands[] = {
      {"pack", {"pack", "in", "out.num"}, "out.num", true, false},
      {"dump", {"dump", "in", "out.txt"}, "out.txt", false, false},
      {"bin of a stream",
       {"bin", "-w", "1", "in", "out.csv"},
       "out.csv",
       false,
       false},
      {"bin of text",
       {"bin", "-w", "1", "-t", "in", "out.csv"},
       "out.csv",
       true,
       false},
      {"plot", {"plot", "-o", "out.png", "field.num"}, "out.png", false, true},
  };

  const struct {
    int number;
    const char* name;
  } signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

  for (const InterruptedCommand& command : commands) {
    for (const auto& signal : signals) {
      SCOPED_TRACE(std::string(command.name) + ", " + signal.name);
      ScratchDirectory scratch;
      write_text(scratch.path / command.output, "old contents");
      write_points(scratch.path / "field.num", {{1, 2}, {3, 4}});
      ASSERT_EQ(0, ::mkfifo((scratch.path / "in").c_str(), 0600));
      // Both ends, so that opening it never waits and it never ends: the
      // command reads what is there and then waits for more.
      int feed = ::open((scratch.path / "in").c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(feed, 0);
      std::string bytes = "1 2\n3 4\n";
      if (!command.text_input) {
        auto records = encode_points({{1, 2}, {3, 4}});
        bytes.assign(records.begin(), records.end());
      }
      ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
                ::write(feed, bytes.data(), bytes.size()));
      if (command.plot)
        install_slow_gnuplot(scratch.path);

      std::string words;
      for (const std::string& argument : command.arguments)
        words += " " + argument;
      StartedProgram run(
          "/bin/sh",
          {"-c", "PATH=\"$PWD/bin:$PATH\" exec \"$0\"" + words, kPointfield},
          scratch.path);
      ASSERT_GT(run.pid(), 0);
      bool mid_run = eventually(
          [&] {
            return !temporaries_in(scratch.path).empty() &&
                   (!command.plot ||
                    std::filesystem::exists(scratch.path / "gnuplot.pid"));
          },
          kPatienceSeconds);
      ASSERT_TRUE(mid_run) << run.stderr_text();
      pid_t gnuplot = 0;
      if (command.plot)
        gnuplot = std::stoi(read_text(scratch.path / "gnuplot.pid"));

      ASSERT_EQ(0, ::kill(run.pid(), signal.number));
      int status = 0;
      ASSERT_TRUE(run.wait_for_end(kPatienceSeconds, &status));
      ::close(feed);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal.number)
          << "wait status " << status;
      EXPECT_NE(std::string::npos,
                run.stderr_text().find(std::string("pointfield: stopped by ") +
                                       signal.name))
          << run.stderr_text();
      EXPECT_EQ("old contents", read_text(scratch.path / command.output));
      EXPECT_TRUE(temporaries_in(scratch.path).empty());
      if (command.plot) {
        EXPECT_TRUE(process_is_gone(gnuplot)) << "gnuplot outlived the run";
        ::kill(gnuplot, SIGKILL);
      }
    }
  }
}

// A signal that was ignored when pointfield started (as nohup and
// background jobs ask) stays ignored: the run goes on and completes.
TEST(InterruptedRuns, AnIgnoredSignalStaysIgnored) {
  ScratchDirectory scratch;
  write_text(scratch.path / "out.num", "old contents");
  ASSERT_EQ(0, ::mkfifo((scratch.path / "in").c_str(), 0600));
  int feed = ::open((scratch.path / "in").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  ASSERT_EQ(4, ::write(feed, "1 2\n", 4));
  StartedProgram run(
      "/bin/sh",
      {"-c", "trap '' HUP; exec \"$0\" pack in out.num", kPointfield},
      scratch.path);
  ASSERT_GT(run.pid(), 0);
  ASSERT_TRUE(eventually([&] { return !temporaries_in(scratch.path).empty(); },
                         kPatienceSeconds));
  ASSERT_EQ(0, ::kill(run.pid(), SIGHUP));
  // The end of the input, by another way than the FIFO's last writer
  // going: the run must still be there to take it.
  int writer = ::open((scratch.path / "in").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(4, ::write(writer, "3 4\n", 4));
  ::close(writer);
  ::close(feed);
  int status = 0;
  ASSERT_TRUE(run.wait_for_end(kPatienceSeconds, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "wait status " << status << "\n"
      << run.stderr_text();
  EXPECT_EQ(encode_points({{1, 2}, {3, 4}}),
            read_bytes(scratch.path / "out.num"));
  EXPECT_TRUE(temporaries_in(scratch.path).empty());
}

}  // namespace
