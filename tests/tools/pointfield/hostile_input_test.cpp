// pointfield against hostile or unlucky targets, names and lines: nothing
// it was not asked to create is replaced, no name becomes a command, no
// failure passes as a success, and no input line reaches a terminal raw.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

const std::string kPointfield = POINTFIELD_BINARY;

ProgramRun pointfield(const ScratchDirectory& scratch,
                      const std::vector<std::string>& arguments) {
  return run_program(kPointfield, arguments, scratch.path);
}

ProgramRun shell(const ScratchDirectory& scratch, const std::string& command) {
  return run_program("/bin/sh", {"-c", command, kPointfield}, scratch.path);
}

void write_text(const std::filesystem::path& file, const std::string& text) {
  write_bytes(file, std::vector<unsigned char>(text.begin(), text.end()));
}

std::string read_text(const std::filesystem::path& file) {
  auto bytes = read_bytes(file);
  return std::string(bytes.begin(), bytes.end());
}

// Names in the scratch directory other than the test's own captures.
std::vector<std::string> names_in(const ScratchDirectory& scratch) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path))
    names.push_back(entry.path().filename().string());
  return names;
}

struct TargetCase {
  const char* name;
  // Makes the target "out" in the directory; false when this machine
  // cannot (mknod needs root).
  bool (*make)(const std::filesystem::path& directory);
  int status;
  const char* report;  // a piece of standard error on failure
  // Checks what "out" and its neighbours hold afterwards.
  void (*check)(const std::filesystem::path& directory,
                const std::string& expected);
};

bool make_nothing(const std::filesystem::path&) { return true; }

bool make_device(const std::filesystem::path& directory) {
  return ::mknod((directory / "out").c_str(), S_IFCHR | 0600, makedev(1, 3)) ==
         0;  // the null device
}

bool make_full_device(const std::filesystem::path& directory) {
  return ::mknod((directory / "out").c_str(), S_IFCHR | 0600, makedev(1, 7)) ==
         0;  // the full device
}

bool make_link_to_file(const std::filesystem::path& directory) {
  write_text(directory / "real", "old");
  ::chmod((directory / "real").c_str(), 0640);
  std::filesystem::create_symlink("real", directory / "out");
  return true;
}

bool make_dangling_link(const std::filesystem::path& directory) {
  std::filesystem::create_symlink("made", directory / "out");
  return true;
}

bool make_fifo(const std::filesystem::path& directory) {
  return ::mkfifo((directory / "out").c_str(), 0600) == 0;
}

// A socket that nobody listens on: it cannot be opened, only reported.
bool make_socket(const std::filesystem::path& directory) {
  int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (directory / "out").string();
  if (socket < 0 || path.size() >= sizeof address.sun_path)
    return false;
  std::copy(path.begin(), path.end(), address.sun_path);
  bool bound = ::bind(socket, reinterpret_cast<sockaddr*>(&address),
                      sizeof address) == 0;
  ::close(socket);
  return bound;
}

void check_socket(const std::filesystem::path& directory, const std::string&) {
  EXPECT_TRUE(std::filesystem::is_socket(directory / "out"));
}

bool make_directory(const std::filesystem::path& directory) {
  std::filesystem::create_directory(directory / "out");
  return true;
}

void check_file(const std::filesystem::path& directory,
                const std::string& expected) {
  EXPECT_TRUE(std::filesystem::is_regular_file(
      std::filesystem::symlink_status(directory / "out")));
  EXPECT_EQ(expected, read_text(directory / "out"));
}

void check_device(const std::filesystem::path& directory, const std::string&) {
  EXPECT_TRUE(std::filesystem::is_character_file(directory / "out"));
}

void check_link(const std::filesystem::path& directory,
                const std::string& expected) {
  EXPECT_TRUE(std::filesystem::is_symlink(directory / "out"));
  EXPECT_EQ(expected, read_text(directory / "real"));
  // The replacement keeps the permissions of the file it replaces.
  EXPECT_EQ(std::filesystem::perms(0640),
            std::filesystem::status(directory / "real").permissions() &
                std::filesystem::perms::mask);
}

void check_made(const std::filesystem::path& directory,
                const std::string& expected) {
  EXPECT_TRUE(std::filesystem::is_symlink(directory / "out"));
  EXPECT_EQ(expected, read_text(directory / "made"));
}

void check_fifo(const std::filesystem::path& directory, const std::string&) {
  EXPECT_TRUE(std::filesystem::is_fifo(directory / "out"));
}

void check_directory(const std::filesystem::path& directory,
                     const std::string&) {
  EXPECT_TRUE(std::filesystem::is_directory(directory / "out"));
}

bool make_privileged_file(const std::filesystem::path& directory) {
  write_text(directory / "out", "old");
  return ::chmod((directory / "out").c_str(), 06755) == 0;
}

// New contents never inherit the set-user-ID or set-group-ID bit that was
// granted to the old ones; the other permissions stay.
void check_unprivileged(const std::filesystem::path& directory,
                        const std::string& expected) {
  check_file(directory, expected);
  EXPECT_EQ(std::filesystem::perms(0755),
            std::filesystem::status(directory / "out").permissions() &
                std::filesystem::perms::mask);
}

const TargetCase kTargetCases[] = {
    {"a new file", make_nothing, 0, "", check_file},
    {"a device node is written through, not replaced", make_device, 0, "",
     check_device},
    {"a full device is a failure", make_full_device, 1,
     "No space left on device", check_device},
    {"a symbolic link is followed to its file", make_link_to_file, 0, "",
     check_link},
    {"a dangling link names the file to make", make_dangling_link, 0, "",
     check_made},
    {"a set-user-ID file loses the bit with its contents", make_privileged_file,
     0, "", check_unprivileged},
    {"a FIFO nobody reads fails at once", make_fifo, 1, "no reader",
     check_fifo},
    {"a directory stays one", make_directory, 1, "Is a directory",
     check_directory},
    {"a socket stays one", make_socket, 1, "out: No such device or address",
     check_socket},
};

// pack and dump alike: each target gets what it may take, or a failure
// that says why, and no temporary file is left behind.
TEST(OutputTargets, NeverReplaceWhatTheNameStandsFor) {
  const std::string text = "1 2\n3 4\n";
  const std::vector<Point> points = {{1, 2}, {3, 4}};
  auto field = encode_points(points);
  const std::string field_text(field.begin(), field.end());

  struct {
    const char* command;
    const char* input;
    const std::string& expected;
  } const commands[] = {{"pack", "in.txt", field_text},
                        {"dump", "in.num", text}};

  for (const auto& command : commands) {
    for (const TargetCase& c : kTargetCases) {
      SCOPED_TRACE(std::string(command.command) + ": " + c.name);
      ScratchDirectory scratch;
      write_text(scratch.path / "in.txt", text);
      write_points(scratch.path / "in.num", points);
      if (!c.make(scratch.path)) {
        ADD_FAILURE() << "cannot make the target (root is needed for mknod)";
        continue;
      }
      auto before = names_in(scratch).size();
      ProgramRun run =
          pointfield(scratch, {command.command, command.input, "out"});
      EXPECT_EQ(c.status, run.exit_status) << run.stderr_text;
      EXPECT_NE(std::string::npos, run.stderr_text.find(c.report))
          << run.stderr_text;
      c.check(scratch.path, command.expected);
      auto after = names_in(scratch).size();
      EXPECT_EQ(
          before + (c.make == make_nothing || c.make == make_dangling_link),
          after);
    }
  }
}

// An output that is the input by another name would be written over the
// very bytes being read (or renamed over them): it is a wrong command line,
// refused before anything is read or made.
TEST(OutputTargets, TheInputByAnotherNameIsRefused) {
  const char* commands[] = {
      "dump a.num a.num",
      "dump a.num ./a.num",
      "dump a.num \"$PWD/a.num\"",
      "dump a.num link.num",
      "dump a.num hard.num",
      "dump - a.num < a.num",
      "dump a.num - >> a.num",
      "pack x.csv x.csv",
      "pack x.csv ../\"${PWD##*/}\"/x.csv",
      "pack - x.csv < x.csv",
      "bin -w 1 a.num ./a.num",
      "bin -w 1 -s median a.num link.num",
      "bin -w 1 -t x.csv x.csv",
      "bin -w 1 -f num a.num /proc/self/cwd/a.num",
      "plot -o a.num a.num",
      "plot -o ./x.csv b.num x.csv",
  };
  const std::vector<Point> points = {{1, 2}, {3, 4}, {5, 6}};
  const std::string text = "1,2\n3,4\n5,6\n";
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    ScratchDirectory scratch;
    write_points(scratch.path / "a.num", points);
    write_points(scratch.path / "b.num", points);
    write_text(scratch.path / "x.csv", text);
    std::filesystem::create_symlink("a.num", scratch.path / "link.num");
    std::filesystem::create_hard_link(scratch.path / "a.num",
                                      scratch.path / "hard.num");
    auto before = names_in(scratch).size();
    ProgramRun run = shell(
        scratch, std::string("exec \"$0\" ") + command + " 2> errors.txt");
    std::string errors = read_text(scratch.path / "errors.txt");
    EXPECT_EQ(2, run.exit_status) << errors;
    EXPECT_NE(std::string::npos, errors.find("is the input")) << errors;
    EXPECT_EQ(encode_points(points), read_bytes(scratch.path / "a.num"));
    EXPECT_EQ(text, read_text(scratch.path / "x.csv"));
    EXPECT_EQ(before + 1, names_in(scratch).size());  // errors.txt
  }
}

TEST(OutputTargets, AFifoWithAReaderGetsEverything) {
  ScratchDirectory scratch;
  write_points(scratch.path / "in.num", {{1, 2}, {3, 4}});
  ASSERT_EQ(0, ::mkfifo((scratch.path / "out").c_str(), 0600));
  FifoReader reader(scratch.path / "out");
  // The reader may not have opened its end yet: try until it has.
  ProgramRun run;
  for (int attempt = 0; attempt < 200; ++attempt) {
    run = pointfield(scratch, {"dump", "in.num", "out"});
    if (run.exit_status == 0)
      break;
    ::usleep(10000);
  }
  std::string received = reader.finish();
  EXPECT_EQ(0, run.exit_status) << run.stderr_text;
  EXPECT_EQ("1 2\n3 4\n", received);
}

TEST(OutputTargets, ANameAtTheDirectorysLimitStillGetsItsTemporary) {
  ScratchDirectory scratch;
  write_points(scratch.path / "in.num", {{1, 2}});
  for (std::size_t length : {249u, 255u}) {
    SCOPED_TRACE(length);
    std::string name(length, 'n');
    ProgramRun run = pointfield(scratch, {"dump", "in.num", name});
    EXPECT_EQ(0, run.exit_status) << run.stderr_text;
    EXPECT_EQ("1 2\n", read_text(scratch.path / name));
  }
}

// Standard output that cannot take the output is a failure, for every
// command that writes there.
TEST(StandardOutput, AFullDeviceIsAFailure) {
  ScratchDirectory scratch;
  write_points(scratch.path / "f.num", {{1, 2}, {3, 4}});
  write_text(scratch.path / "f.txt", "1 2\n");
  const char* commands[] = {
      "info f.num",   "info -w 1 f.num", "dump f.num",
      "dump f.num -", "bin -w 1 f.num",  "pack f.txt -",
      "--help",       "bin --help",      "--version",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    ProgramRun run =
        shell(scratch, std::string("exec \"$0\" ") + command + " > /dev/full");
    EXPECT_EQ(1, run.exit_status);
    EXPECT_NE(std::string::npos, run.stderr_text.find("No space left"))
        << run.stderr_text;
  }
}

// Standard input read twice, and text, wait in a temporary file; one that
// cannot be made is a message and status 1, never a silent failure.
TEST(TemporaryFiles, OneThatCannotBeMadeIsReported) {
  ScratchDirectory scratch;
  write_points(scratch.path / "f.num", {{1, 2}, {3, 4}});
  write_text(scratch.path / "f.txt", "1 2\n3 4\n");
  const char* commands[] = {
      "bin -w 1 - < f.num", "bin -w 1 -s median - < f.num",
      "bin -w 1 -t f.txt",  "info -w 1 - < f.num",
      "pack - - < f.txt",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    ProgramRun run = shell(
        scratch, std::string("TMPDIR=/nonexistent exec \"$0\" ") + command);
    EXPECT_EQ(1, run.exit_status);
    EXPECT_NE(std::string::npos, run.stderr_text.find("pointfield: "))
        << run.stderr_text;
    EXPECT_EQ("", run.stdout_text);
  }
}

TEST(BadLines, AreQuotedShortAndEscaped) {
  ScratchDirectory scratch;
  std::string line = "1 \x1b]0;owned\x07\x1b[2J" + std::string(100000, '9');
  write_text(scratch.path / "in.txt", "1 2\n" + line + "\n");
  write_text(scratch.path / "wide.txt",
             "1 2\n\x9b"
             "31m" +
                 line + "\n");
  for (const char* input : {"in.txt", "wide.txt"}) {
    SCOPED_TRACE(input);
    ProgramRun run = pointfield(scratch, {"pack", input, "out.num"});
    EXPECT_EQ(1, run.exit_status);
    EXPECT_NE(std::string::npos,
              run.stderr_text.find(std::string(input) + ":2: expected two "
                                                        "numbers, got '"))
        << run.stderr_text;
    EXPECT_LT(run.stderr_text.size(), 200u);
    for (char c : run.stderr_text) {
      auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE((byte >= 0x20 && byte < 0x7F) || byte == '\n') << int{byte};
    }
    EXPECT_FALSE(std::filesystem::exists(scratch.path / "out.num"));
  }
  EXPECT_NE(std::string::npos,
            pointfield(scratch, {"pack", "in.txt", "out.num"})
                .stderr_text.find("'1 \\x1b]0;owned\\x07\\x1b[2J999"));
}

bool gnuplot_available() {
  return std::system("command -v gnuplot >/dev/null 2>&1") == 0;
}

// Names that would end a quoted string or run a command if they reached
// the script as they are.
TEST(PlotNames, NoNameBecomesACommand) {
  if (!gnuplot_available())
    GTEST_SKIP() << "gnuplot is not installed";
  const std::string names[] = {
      "it's.num",
      "say \"hi\".num",
      "$(touch marker1).num",
      "`touch marker2`.num",
      "\\'; system('touch marker3') #.num",
      "\\\"; system(\"touch marker4\") #.num",
      "<touch marker5",
      "|touch marker6",
      "@macro.num",
      "-",
      "caf\xc3\xa9.num",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ScratchDirectory scratch;
    write_points(scratch.path / name, {{1, 2}, {2, 3}});
    ProgramRun run =
        pointfield(scratch, {"plot", "-o", name + ".svg", "--title", name,
                             "--xlabel", name, "--series-title", name, name});
    EXPECT_EQ(0, run.exit_status) << run.stderr_text;
    for (const std::string& found : names_in(scratch))
      EXPECT_FALSE(found.size() == 7 && found.rfind("marker", 0) == 0)
          << "a command ran: " << found;
    EXPECT_TRUE(std::filesystem::exists(scratch.path / (name + ".svg")));
  }
}

TEST(PlotNames, ControlCharactersAreRefused) {
  const std::string bad[] = {"a\nb.num",
                             "a\rb.num",
                             "a\tb.num",
                             "a\x01"
                             "b.num",
                             "a\x1b[2Jb.num",
                             "a\x7f"
                             "b.num"};
  for (const std::string& name : bad) {
    for (const char* where : {"field", "output", "title", "series"}) {
      SCOPED_TRACE(std::string(where) + " " + name);
      ScratchDirectory scratch;
      write_points(scratch.path / "ok.num", {{1, 2}});
      std::string field = std::string(where) == "field" ? name : "ok.num";
      if (field == name)
        write_points(scratch.path / name, {{1, 2}});
      std::vector<std::string> arguments = {"plot", "-o"};
      arguments.push_back(std::string(where) == "output" ? name : "p.png");
      if (std::string(where) == "title")
        arguments.insert(arguments.end(), {"--title", name});
      if (std::string(where) == "series")
        arguments.insert(arguments.end(), {"--series-title", name});
      arguments.push_back(field);
      ProgramRun run = pointfield(scratch, arguments);
      EXPECT_EQ(2, run.exit_status) << run.stderr_text;
      EXPECT_NE(std::string::npos, run.stderr_text.find("control characters"));
      EXPECT_FALSE(std::filesystem::exists(scratch.path / "p.png"));
    }
  }
}

}  // namespace

namespace {

// Memory that cannot be had is a message and status 1, never an abort;
// intervals too many for the memory are binned range by range instead.
TEST(Memory, RunningOutIsReported) {
  if (sizeof(void*) < 8)
    GTEST_SKIP() << "the limit is set for a 64-bit build, whose tables and "
                    "stacks are larger: a 32-bit one fits the crowded field";
#if defined(VELMARIT_SANITIZED)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the "
                  "limit leaves";
#endif
#if VELMARIT_PROGRAMS_EMULATED
  GTEST_SKIP() << "the emulator reserves more address space than the limit "
                  "leaves";
#endif
  ScratchDirectory scratch;
  // Every point its own interval among very many: their tables take more
  // than the limit leaves at once, but not range by range.
  std::vector<Point> points;
  for (int i = 0; i < (1 << 21); ++i)
    points.push_back({std::ldexp(i, -21), 1.0});
  write_points(scratch.path / "many.num", points);
  // 3 * 2^20 points in the one interval [0, 0.75): their Y values alone,
  // beside the records, take more than the limit.
  points.clear();
  for (int i = 0; i < (1 << 22); ++i)
    points.push_back({std::ldexp(i, -22), static_cast<double>(i)});
  write_points(scratch.path / "crowded.num", points);

  struct Case {
    const char* command;
    int status;
  };

  for (const Case& c : {Case{"bin -w 1e-12 many.num", 0},
                        Case{"bin -w 1e-12 -s median many.num", 0},
                        Case{"bin -w 0.75 -s median crowded.num", 1}}) {
    SCOPED_TRACE(c.command);
    // Between the least that the ranges of many.num fit in (about 100 MB)
    // and the most under which the crowded Y values still run out (about
    // 145 MB), for the programs linked whole or not.
    ProgramRun run =
        shell(scratch, std::string("ulimit -v 125000; exec \"$0\" ") +
                           c.command + " /dev/null");
    EXPECT_EQ(c.status, run.exit_status) << run.stderr_text;
    EXPECT_EQ(c.status == 1,
              run.stderr_text.find("out of memory") != std::string::npos)
        << run.stderr_text;
  }
}

}  // namespace
