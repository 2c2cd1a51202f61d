// The built program, run as a user runs it: standard output byte for byte,
// the output file byte for byte (or its absence) and the exit status, on
// each of the driver's paths.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/expected_screens.h"
#include "support/test_support.h"

namespace {

const std::string kProgram = VELMARIT_BINARY;

ProgramRun velmarit(const ScratchDirectory& scratch,
                    const std::vector<std::string>& arguments) {
  return run_program(kProgram, arguments, scratch.path);
}

std::string run_screen(const std::string& input_name,
                       const std::string& output_name,
                       const std::string& width) {
  return kBanner + parameter_table(input_name, output_name, width);
}

const std::vector<Point> kFourPoints = {{0, 0}, {0.4, 1}, {1.2, 3}, {2, 5}};

// |count| points one apart, each its own centroid at width 1.
std::vector<Point> spaced_points(int count) {
  std::vector<Point> points;
  for (int i = 0; i < count; ++i)
    points.push_back({static_cast<double>(i), -static_cast<double>(i)});
  return points;
}

// Runs the program through the shell, so that |prefix| can set limits.
ProgramRun velmarit_under(const ScratchDirectory& scratch,
                          const std::string& prefix,
                          const std::string& arguments) {
  return run_program("/bin/sh",
                     {"-c", prefix + "exec \"$0\" " + arguments, kProgram},
                     scratch.path);
}

std::vector<std::string> files_in(const ScratchDirectory& scratch) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Program, NoArgumentsShowsTheFullHelp) {
  ScratchDirectory scratch;
  ProgramRun run = velmarit(scratch, {});
  EXPECT_EQ(full_help("in.num", "out.num", "0.010000"), run.stdout_text);
  EXPECT_EQ("", run.stderr_text);
  EXPECT_EQ(0, run.exit_status);
  EXPECT_TRUE(files_in(scratch).empty());
}

TEST(Program, RefusedArgumentsShowHelpAndTheClosingMessage) {
  struct {
    std::vector<std::string> arguments;
    std::string scanner_said;  // empty: refused by the checks, no line feed
    std::string input_name;
    std::string output_name;
    std::string width;
  } const cases[] = {
      {{"-dud", "abc"},
       "Chyba: nespravny typ argumentu >abc<, ocekavan typ double\n",
       "in.num",
       "out.num",
       "0.000000"},
      {{"-fic", "a.num", "-foc"},
       "Chyba: navesti nema argument\n",
       "a.num",
       "out.num",
       "0.010000"},
      {{"-dud", "-.5"},
       "Chyba: navesti nema argument\nChyba: navesti nema argument\n",
       "in.num",
       "out.num",
       "0.010000"},
      {{"-dud", "-0.5", "-fic", "a.num"}, "", "a.num", "out.num", "-0.500000"},
      {{"-fic", "DATA.NUM", "-foc", "data.num"},
       "",
       "DATA.NUM",
       "data.num",
       "0.010000"},
      {{"-fic", "x.num", "-foc", "X.num", "-dud", "1e400"},
       "",
       "x.num",
       "X.num",
       "Inf"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
    ScratchDirectory scratch;
    write_points(scratch.path / "a.num", kFourPoints);
    ProgramRun run = velmarit(scratch, c.arguments);
    std::string expected = c.scanner_said.empty() ? "" : c.scanner_said + "\n";
    expected +=
        full_help(c.input_name, c.output_name, c.width) + kWrongArguments;
    EXPECT_EQ(expected, run.stdout_text);
    EXPECT_EQ(0, run.exit_status);
    EXPECT_EQ(std::vector<std::string>{"a.num"}, files_in(scratch));
  }
}

TEST(Program, TheTypicalRun) {
  ScratchDirectory scratch;
  write_points(scratch.path / "a.num", kFourPoints);
  ProgramRun run =
      velmarit(scratch, {"-fic", "a.num", "-foc", "b.num", "-dud", "0.5"});
  EXPECT_EQ(run_screen("a.num", "b.num", "0.500000") +
                "Velikost souboru: 64 bytu\n"
                "Pocet bodu: 4\n"
                "\n"
                "Data ze souboru a.num nactena\n"
                "Vytvoren soubor b.num\n"
                "X-meze bodoveho pole: 0.000000,2.000000\n"
                "Interval 2.000000,2.000000 nebyl zohlednen\n"
                "Zapsano 2 bodu\n",
            run.stdout_text);
  EXPECT_EQ("", run.stderr_text);
  EXPECT_EQ(0, run.exit_status);
  EXPECT_EQ(encode_points({{0.2, 0.5}, {1.2, 3}}),
            read_bytes(scratch.path / "b.num"));
}

TEST(Program, DefaultsNameTheFilesAndTheInterval) {
  ScratchDirectory scratch;
  write_points(scratch.path / "in.num", {{0, 1}, {0.005, 3}, {0.02, 5}});
  // A stray token is no label: the defaults stay.
  ProgramRun run = velmarit(scratch, {"stray"});
  EXPECT_EQ(0, run.exit_status);
  EXPECT_NE(std::string::npos, run.stdout_text.find("Zapsano 1 bodu\n"));
  EXPECT_EQ(encode_points({{0.0025, 2}}), read_bytes(scratch.path / "out.num"));
}

TEST(Program, FailingRunsStillExitWithZero) {
  ScratchDirectory scratch;
  ProgramRun run = velmarit(scratch, {"-fic", "missing.num"});
  EXPECT_EQ(run_screen("missing.num", "out.num", "0.010000") +
                "Chyba: soubor nelze otevrit\n",
            run.stdout_text);
  EXPECT_EQ(0, run.exit_status);
  EXPECT_TRUE(files_in(scratch).empty());
}

// Equal names protect the input; so does one file under any other name.
// The refusal comes before the output is created or truncated.
TEST(Program, OneFileUnderTwoNamesIsRefusedLikeEqualNames) {
  ScratchDirectory scratch;
  const std::string absolute = (scratch.path / "a.num").string();
  const char* const cases[] = {
      "./a.num",               // a path of its own
      absolute.c_str(),        // from the root
      "sub/../a.num",          // a detour
      "hard.num",              // a hard link
      "soft.num",              // a symbolic link
      "/proc/self/cwd/a.num",  // through the process's own directory
  };
  for (const char* output_name : cases) {
    SCOPED_TRACE(output_name);
    write_points(scratch.path / "a.num", kFourPoints);
    std::filesystem::create_directory(scratch.path / "sub");
    std::filesystem::remove(scratch.path / "hard.num");
    std::filesystem::create_hard_link(scratch.path / "a.num",
                                      scratch.path / "hard.num");
    std::filesystem::remove(scratch.path / "soft.num");
    std::filesystem::create_symlink("a.num", scratch.path / "soft.num");
    ProgramRun run = velmarit(
        scratch, {"-fic", "a.num", "-foc", output_name, "-dud", "0.5"});
    EXPECT_EQ(full_help("a.num", output_name, "0.500000") + kWrongArguments,
              run.stdout_text);
    EXPECT_EQ(0, run.exit_status);
    EXPECT_EQ(encode_points(kFourPoints), read_bytes(scratch.path / "a.num"));
    EXPECT_EQ(
        (std::vector<std::string>{"a.num", "hard.num", "soft.num", "sub"}),
        files_in(scratch));
  }
}

// The same checks keep apart what only looks alike: an output that does
// not exist yet, and a copy of the input.
struct OutputModeCase {
  const char* umask;
  int existing;   // the output's mode before the run; -1: no output yet
  unsigned mode;  // the output's mode afterwards
};

// The output is created 0600 whatever the umask, as the program defines,
// and an output that is there is truncated and keeps its mode.
constexpr OutputModeCase kOutputModeCases[] = {
    {"000", -1, 0600},   {"022", -1, 0600},   {"077", -1, 0600},
    {"077", 0644, 0644}, {"000", 0640, 0640},
};

TEST(Program, ANewOutputIsOnlyItsOwnersAndAnOldOneKeepsItsMode) {
  for (const OutputModeCase& c : kOutputModeCases) {
    SCOPED_TRACE(std::string("umask ") + c.umask + ", existing " +
                 std::to_string(c.existing));
    ScratchDirectory scratch;
    write_points(scratch.path / "a.num", kFourPoints);
    std::filesystem::path out = scratch.path / "b.num";
    if (c.existing >= 0) {
      write_bytes(out, {1, 2, 3});
      ASSERT_EQ(0, ::chmod(out.c_str(), static_cast<mode_t>(c.existing)));
    }
    ProgramRun run =
        velmarit_under(scratch, std::string("umask ") + c.umask + "; ",
                       "-fic a.num -foc b.num -dud 0.5");
    ASSERT_EQ(0, run.exit_status);
    ASSERT_EQ(32u, read_bytes(out).size()) << run.stdout_text;

    struct stat status {};

    ASSERT_EQ(0, ::stat(out.c_str(), &status));
    EXPECT_EQ(c.mode, status.st_mode & 07777)
        << std::oct << (status.st_mode & 07777);
  }
}

TEST(Program, AnotherFileWithTheSameContentIsNoInput) {
  ScratchDirectory scratch;
  write_points(scratch.path / "a.num", kFourPoints);
  write_points(scratch.path / "copy.num", kFourPoints);
  for (const char* output_name : {"copy.num", "new.num"}) {
    SCOPED_TRACE(output_name);
    ProgramRun run = velmarit(
        scratch, {"-fic", "a.num", "-foc", output_name, "-dud", "0.5"});
    EXPECT_NE(std::string::npos, run.stdout_text.find("Zapsano 2 bodu\n"));
    EXPECT_EQ(encode_points({{0.2, 0.5}, {1.2, 3}}),
              read_bytes(scratch.path / output_name));
  }
}

// A write beyond the file-size limit fails and is reported like any
// failed write; the signal that would end the run silently is ignored.
TEST(Program, TheFileSizeLimitIsAFailedWriteWithItsMessage) {
  ScratchDirectory scratch;
  write_points(scratch.path / "a.num", spaced_points(20000));
  ProgramRun run = velmarit_under(scratch, "ulimit -f 100; ",
                                  "-fic a.num -foc b.num -dud 1");
  EXPECT_EQ(0, run.exit_status);
  const std::string ending = "Chyba: nelze zapsat do souboru b.num\n";
  ASSERT_GE(run.stdout_text.size(), ending.size());
  EXPECT_EQ(ending,
            run.stdout_text.substr(run.stdout_text.size() - ending.size()));
  EXPECT_EQ(std::string::npos, run.stdout_text.find("Zapsano"));
}

// A console whose reader has gone: the report is lost, the run is not.
TEST(Program, AConsoleWithoutAReaderLeavesTheRunAndItsStatus) {
  ScratchDirectory scratch;
  write_points(scratch.path / "a.num", kFourPoints);
  int ends[2];
  ASSERT_EQ(0, ::pipe(ends));
  ::close(ends[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_addchdir_np(&actions, scratch.path.c_str());
  std::vector<std::string> arguments = {kProgram, "-fic", "a.num", "-foc",
                                        "b.num",  "-dud", "0.5"};
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(0, posix_spawn(&child, kProgram.c_str(), &actions, nullptr,
                           argv.data(), environ));
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  int status = 0;
  ASSERT_TRUE(wait_for_child(child, &status));
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(encode_points({{0.2, 0.5}, {1.2, 3}}),
            read_bytes(scratch.path / "b.num"));
}

// An output pipe nobody reads is an output that cannot be created, at once;
// with a reader the centroids go through it.
TEST(Program, AnOutputPipeNeedsAReader) {
  ScratchDirectory scratch;
  write_points(scratch.path / "a.num", kFourPoints);
  ASSERT_EQ(0, ::mkfifo((scratch.path / "pipe").c_str(), 0600));
  // A hang is a failure too: the shell's timeout ends it.
  ProgramRun alone = run_program(
      "/bin/sh",
      {"-c", "exec timeout 60 \"$0\" -fic a.num -foc pipe -dud 0.5", kProgram},
      scratch.path);
  EXPECT_EQ(0, alone.exit_status);
  const std::string ending =
      "Data ze souboru a.num nactena\nChyba: nelze vytvorit soubor pipe\n";
  ASSERT_GE(alone.stdout_text.size(), ending.size());
  EXPECT_EQ(ending,
            alone.stdout_text.substr(alone.stdout_text.size() - ending.size()));

  int reader = ::open((scratch.path / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_LE(0, reader);
  ProgramRun read =
      velmarit(scratch, {"-fic", "a.num", "-foc", "pipe", "-dud", "0.5"});
  EXPECT_NE(std::string::npos, read.stdout_text.find("Zapsano 2 bodu\n"));
  std::vector<unsigned char> bytes(64);
  ssize_t got = ::read(reader, bytes.data(), bytes.size());
  ::close(reader);
  ASSERT_EQ(32, got);
  bytes.resize(32);
  EXPECT_EQ(encode_points({{0.2, 0.5}, {1.2, 3}}), bytes);
}

// Under an address-space limit anywhere between "nothing fits" and
// "everything fits" the run either ends as usual or says that memory ran
// out, as its last text; it never aborts, never claims a count after the
// message, and never touches the input.
TEST(Program, AnyMemoryLimitEndsWithAReportNeverAnAbort) {
#if defined(VELMARIT_SANITIZED)
  GTEST_SKIP() << "the sanitizer reserves more address space than any limit";
#endif
#if VELMARIT_PROGRAMS_EMULATED
  GTEST_SKIP() << "the emulator reserves more address space than any limit";
#endif
  ScratchDirectory scratch;
  // Many points, each its own interval, out of order so that no sorted
  // walk serves them: the sums need several times the field's memory.
  const int kPoints = 1 << 19;
  std::vector<Point> points = spaced_points(kPoints);
  std::shuffle(points.begin(), points.end(), std::mt19937_64(0x5EED));
  write_points(scratch.path / "a.num", points);
  const std::vector<unsigned char> input = read_bytes(scratch.path / "a.num");
  int completed = 0;
  int out_of_memory = 0;
  // Finely at the low end, where the run's own fixed needs meet the limit.
  for (int limit_mib : {2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 32, 64, 128, 256}) {
    SCOPED_TRACE("limit " + std::to_string(limit_mib) + " MiB");
    ProgramRun run =
        velmarit_under(scratch,
                       "ulimit -v " + std::to_string(limit_mib * 1024) +
                           "; VELMARIT_THREADS=3; export VELMARIT_THREADS; ",
                       "-fic a.num -foc b.num -dud 1");
    // Below what the system's loader needs, the program never starts;
    // that limit says nothing of the run.
    if (run.exit_status != 0 && run.stdout_text.empty())
      continue;
    ASSERT_EQ(0, run.exit_status) << run.stdout_text;
    const std::string said = run.stdout_text;
    const std::string message = "Chyba: nelze alokovat pamet";
    if (said.size() >= message.size() &&
        said.compare(said.size() - message.size(), message.size(), message) ==
            0) {
      ++out_of_memory;
      EXPECT_EQ(std::string::npos, said.find("Zapsano"));
    } else {
      ++completed;
      EXPECT_NE(std::string::npos,
                said.find("Zapsano " + std::to_string(kPoints - 1) + " bodu\n"))
          << said;
    }
    EXPECT_EQ(input, read_bytes(scratch.path / "a.num"));
  }
  EXPECT_GT(completed, 0);
  EXPECT_GT(out_of_memory, 0);
}

// A limit on the address space or on the data that one worker's run fits
// in never makes the run refuse: it fits its workers and buffers to the
// limit and says and writes what it does without one.  The field is 64 MB,
// four million points over 10^5 intervals, as dense as the usual fields.
TEST(Program, AMemoryLimitOneWorkerFitsGivesTheUnlimitedResult) {
#if defined(VELMARIT_SANITIZED)
  GTEST_SKIP() << "the sanitizer reserves more address space than any limit";
#endif
#if VELMARIT_PROGRAMS_EMULATED
  GTEST_SKIP() << "the emulator reserves more address space than any limit";
#endif
  struct LimitCase {
    const char* limit;    // the ulimit option and its KiB
    const char* threads;  // VELMARIT_THREADS, or null for unset
  };

  const LimitCase kCases[] = {
      {"-v 262144", nullptr},  // as many workers as CPUs
      {"-v 262144", "15"},
      // More workers than the limit would hold default stacks for.
      {"-v 262144", "64"},
      {"-d 262144", nullptr},
      {"-d 262144", "15"},
      {"-d 262144", "64"},
      // Tight enough that many workers' buffers would not fit beside the
      // tables, loose enough for one worker's.
      {"-v 98304", "64"},
      {"-d 65536", "64"},
  };
  ScratchDirectory scratch;
  std::mt19937_64 random(20240615);
  std::vector<Point> points(4000000);
  for (Point& point : points) {
    // Uniform in [0, 1000): 53 random bits scaled exactly.
    point.x = static_cast<double>(random() >> 11) * 0x1p-53 * 1000.0;
    point.y = static_cast<double>(random() >> 11) * 0x1p-53;
  }
  write_points(scratch.path / "a.num", points);
  const std::string unset = "unset VELMARIT_THREADS; ";
  ProgramRun unlimited =
      velmarit_under(scratch, unset, "-fic a.num -foc b.num -dud 0.01");
  ASSERT_EQ(0, unlimited.exit_status);
  ASSERT_NE(std::string::npos, unlimited.stdout_text.find("Zapsano 99999 bodu"))
      << unlimited.stdout_text;
  const std::vector<unsigned char> written = read_bytes(scratch.path / "b.num");
  for (const LimitCase& c : kCases) {
    const std::string threads =
        c.threads == nullptr ? unset
                             : std::string("VELMARIT_THREADS=") + c.threads +
                                   "; export VELMARIT_THREADS; ";
    SCOPED_TRACE(std::string("ulimit ") + c.limit + "; " + threads);
    std::filesystem::remove(scratch.path / "b.num");
    ProgramRun run = velmarit_under(
        scratch, std::string("ulimit ") + c.limit + "; " + threads,
        "-fic a.num -foc b.num -dud 0.01");
    EXPECT_EQ(0, run.exit_status);
    EXPECT_EQ(unlimited.stdout_text, run.stdout_text);
    EXPECT_EQ(written, read_bytes(scratch.path / "b.num"));
  }
}

// However many workers the user asks for, or whatever the variable holds,
// the run says and writes the same.
TEST(Program, TheThreadsVariableNeverChangesTheResult) {
  ScratchDirectory scratch;
  std::vector<Point> points;
  for (int i = 0; i < 200000; ++i)
    points.push_back(
        {(i * 7919 % 200000) * 0.001, static_cast<double>(i % 13)});
  write_points(scratch.path / "a.num", points);
  std::string first_said;
  std::vector<unsigned char> first_written;
  for (const char* threads : {"1", "2", "7", "64", "0", "many", ""}) {
    SCOPED_TRACE(std::string("VELMARIT_THREADS=") + threads);
    ProgramRun run =
        velmarit_under(scratch,
                       std::string("VELMARIT_THREADS='") + threads +
                           "'; export VELMARIT_THREADS; ",
                       "-fic a.num -foc b.num -dud 0.37");
    ASSERT_EQ(0, run.exit_status);
    ASSERT_NE(std::string::npos, run.stdout_text.find("Zapsano"));
    if (first_said.empty()) {
      first_said = run.stdout_text;
      first_written = read_bytes(scratch.path / "b.num");
      continue;
    }
    EXPECT_EQ(first_said, run.stdout_text);
    EXPECT_EQ(first_written, read_bytes(scratch.path / "b.num"));
  }
}

// The field is never held: a file far larger than the address space the
// run may have is thinned all the same.  (A sparse file of zeros, so that
// no disk is needed: every X is the bound, and nothing is stepped.)
TEST(Program, AFileLargerThanItsMemoryLimitIsThinned) {
#if defined(VELMARIT_SANITIZED)
  GTEST_SKIP() << "the sanitizer reserves more address space than any limit";
#endif
#if VELMARIT_PROGRAMS_EMULATED
  GTEST_SKIP() << "the emulator reserves more address space than the limit";
#endif
  ScratchDirectory scratch;
  const long size = 1L << 30;
  {
    std::filesystem::path big = scratch.path / "big.num";
    write_bytes(big, {});
    std::filesystem::resize_file(big, static_cast<std::uintmax_t>(size));
  }
  ProgramRun run = velmarit_under(
      scratch,
      "ulimit -v 262144; VELMARIT_THREADS=2; export VELMARIT_THREADS; ",
      "-fic big.num -foc out.num");
  EXPECT_EQ(run_screen("big.num", "out.num", "0.010000") +
                "Velikost souboru: " + std::to_string(size) +
                " bytu\nPocet bodu: " + std::to_string(size / 16) +
                "\n\nData ze souboru big.num nactena\n"
                "Vytvoren soubor out.num\n"
                "X-meze bodoveho pole: 0.000000,0.000000\n"
                "Interval 0.000000,0.000000 nebyl zohlednen\n"
                "Zapsano 0 bodu\n",
            run.stdout_text);
  EXPECT_EQ(0, run.exit_status);
  EXPECT_EQ(0u, std::filesystem::file_size(scratch.path / "out.num"));
}

// Beyond 4 GiB, as a 32-bit processor reads it: larger than its address
// space and its size_t, so mapped window by window, every byte offset and
// the printed size in 64 bits.  A sparse file of zeros again, with two
// points written past 4 GiB: the zeros are one interval's centroid, the
// first point the next one's, and the last point is the bound left out.
TEST(Program, AFileOfFiveGibibytesIsThinnedAsAnyOther) {
#if VELMARIT_PROGRAMS_EMULATED
  if (sizeof(void*) < 8)
    GTEST_SKIP() << "qemu-user maps a 32-bit program's file windows past "
                    "4 GiB from the wrong offset (it wraps at 2^32)";
  // A minute or two for 335 million points under the emulator.
  if (std::getenv("VELMARIT_LONG_TESTS") == nullptr)
    GTEST_SKIP() << "emulated, with the long tests only";
#endif
  ScratchDirectory scratch;
  const std::uint64_t size = std::uint64_t{5} << 30;
  const std::uint64_t records = size / 16;
  const std::uint64_t past_four_gibibytes = (std::uint64_t{9} << 29) / 16;
  {
    std::filesystem::path big = scratch.path / "big.num";
    write_bytes(big, {});
    std::filesystem::resize_file(big, size);
    std::fstream file(big, std::ios::in | std::ios::out | std::ios::binary);
    auto write_at = [&](std::uint64_t record, Point point) {
      std::vector<unsigned char> bytes = encode_points({point});
      file.seekp(static_cast<std::streamoff>(record * 16));
      file.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    };
    write_at(past_four_gibibytes, {1.5, 2});
    write_at(records - 1, {3, 4});
    ASSERT_TRUE(file.flush());
  }
  ProgramRun run =
      velmarit(scratch, {"-fic", "big.num", "-foc", "out.num", "-dud", "1"});
  EXPECT_EQ(run_screen("big.num", "out.num", "1.000000") +
                "Velikost souboru: 5368709120 bytu\n"
                "Pocet bodu: 335544320\n\n"
                "Data ze souboru big.num nactena\n"
                "Vytvoren soubor out.num\n"
                "X-meze bodoveho pole: 0.000000,3.000000\n"
                "Interval 3.000000,3.000000 nebyl zohlednen\n"
                "Zapsano 2 bodu\n",
            run.stdout_text);
  EXPECT_EQ(0, run.exit_status);
  EXPECT_EQ(encode_points({{0, 0}, {1.5, 2}}),
            read_bytes(scratch.path / "out.num"));
}

}  // namespace
