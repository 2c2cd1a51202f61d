// pointfield bin run as a user runs it: its means against velmarit's
// centroids, its intervals, formats and refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "platform/memory_budget.h"
#include "pointfield_commands.h"
#include "support/field_generators.h"
#include "support/test_support.h"
#include "transform/record_windows.h"

namespace {

const std::string kPointfield = POINTFIELD_BINARY;
const std::string kVelmarit = VELMARIT_BINARY;
const std::filesystem::path kExample =
    std::filesystem::path(VELMARIT_SOURCE_DIR) / "examples/eop_c04_ut1_utc.num";

std::string shortest(double value) {
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Runs velmarit and bin --format num on |field| with |width| and expects
// the same bytes; returns false (after a failure) when they differ.
bool same_as_velmarit(const ScratchDirectory& scratch,
                      const std::filesystem::path& field,
                      const std::string& width, const std::string& label) {
  ProgramRun velmarit = run_program(
      kVelmarit,
      {"-fic", field.string(), "-foc", "velmarit.num", "-dud", width},
      scratch.path);
  ProgramRun bin = run_program(
      kPointfield, {"bin", "-w", width, "-f", "num", field.string(), "bin.num"},
      scratch.path);
  if (velmarit.stdout_text.find("nejsou konecne") != std::string::npos) {
    // Infinite X bounds: velmarit leaves an empty file, bin refuses.
    EXPECT_EQ(1, bin.exit_status) << label;
    return bin.exit_status == 1;
  }
  EXPECT_EQ(0, bin.exit_status) << label << "\n" << bin.stderr_text;
  auto expected = read_bytes(scratch.path / "velmarit.num");
  auto got = read_bytes(scratch.path / "bin.num");
  // With median bin keeps the full state and the Y values; its means, read
  // back from the text, must be the same centroids.
  ProgramRun text = run_program(kPointfield,
                                {"bin", "-w", width, "-s", "median,mean", "-f",
                                 "tsv", "--no-header", field.string()},
                                scratch.path);
  std::vector<Point> means;
  std::istringstream rows(text.stdout_text);
  for (std::string median, x, y; rows >> median >> x >> y;) {
    Point mean{0, 0};
    std::from_chars(x.data(), x.data() + x.size(), mean.x);
    std::from_chars(y.data(), y.data() + y.size(), mean.y);
    if (x.rfind("nan", 0) == 0 || y.rfind("nan", 0) == 0)
      continue;  // NaN texts are pack's to read; the bytes compare below
    means.push_back(mean);
  }
  std::vector<Point> centroids;
  for (std::size_t i = 0; i + 16 <= expected.size(); i += 16) {
    Point centroid = decode_record(expected.data() + i);
    if (!std::isnan(centroid.x) && !std::isnan(centroid.y))
      centroids.push_back(centroid);
  }
  EXPECT_EQ(encode_points(centroids), encode_points(means))
      << label << ": beside the median";
  if (expected == got)
    return true;
  std::size_t record = 0;
  while (record * 16 < std::min(expected.size(), got.size()) &&
         std::equal(expected.begin() + static_cast<long>(record * 16),
                    expected.begin() + static_cast<long>(record * 16 + 16),
                    got.begin() + static_cast<long>(record * 16)))
    ++record;
  ADD_FAILURE() << label << ": width " << width << ", " << expected.size() / 16
                << " centroids from velmarit, " << got.size() / 16
                << " from bin, first difference in record " << record;
  return false;
}

TEST(BinMeans, AreVelmaritsCentroidsOnGeneratedFields) {
  ScratchDirectory scratch;
  std::mt19937_64 random(20261222);
  // Few intervals (the array of states) and very many (the hash table).
  const double targets[] = {3, 300, 30000, 1e7};
  int compared = 0;
  for (int i = 0; i < 48; ++i) {
    double target = targets[i % 4];
    GeneratedCase c = generate_case(random, 1 + random() % 3000, target);
    if (!(c.width > 0) || std::isinf(c.width))
      continue;  // bin takes a width > 0 only
    write_points(scratch.path / "field.num", c.points);
    std::string label = c.shape + " #" + std::to_string(i);
    SCOPED_TRACE(label);
    if (!same_as_velmarit(scratch, scratch.path / "field.num",
                          shortest(c.width), label))
      break;
    ++compared;
  }
  EXPECT_GT(compared, 40);
}

TEST(BinMeans, AreVelmaritsCentroidsOnTheShippedExample) {
  ScratchDirectory scratch;
  // 0.01 puts every day on an interval bound within one rounding.
  for (const char* width : {"30", "365.25", "0.01", "1e-7"}) {
    SCOPED_TRACE(width);
    EXPECT_TRUE(same_as_velmarit(scratch, kExample, width, width));
  }
}

const std::vector<Point> kFourPoints = {{0, 0}, {0.4, 1}, {1.2, 3}, {2, 5}};

struct BinCase {
  const char* name;
  std::vector<std::string> options;  // before the input
  int status;
  std::string output;  // standard output (empty when refused)
  std::string report;  // a piece of standard error
};

const double kNaN = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});

std::vector<BinCase> bin_cases() {
  return {
      {"velmarit's intervals by default",
       {"-w", "0.5"},
       0,
       "count,mean_x,mean_y\n2,0.2,0.5\n1,1.2,3\n",
       "left out: 2 .. 2; 1 points in no interval"},
      {"the last stretch kept",
       {"-w", "0.5", "--keep-last", "-s", "count,lower,upper"},
       0,
       "count,lower,upper\n2,0,0.5\n1,1,1.5\n1,2,2.5\n",
       ""},
      {"an origin below the field",
       {"-w", "0.5", "--origin", "-1", "-s", "count,lower,upper"},
       0,
       "count,lower,upper\n2,0,0.5\n1,1,1.5\n",
       "left out: 2 .. 2; 1 points in no interval"},
      {"an origin inside the field",
       {"-w", "0.5", "--origin", "0.25", "-s", "lower,count"},
       0,
       "lower,count\n0.25,1\n0.75,1\n",
       "left out: 1.75 .. 2; 2 points in no interval"},
      {"an origin above the field",
       {"-w", "0.5", "--origin", "3"},
       0,
       "count,mean_x,mean_y\n",
       "4 points in no interval"},
      {"tab-separated, no header",
       {"-w", "0.5", "-f", "tsv", "--no-header"},
       0,
       "2\t0.2\t0.5\n1\t1.2\t3\n",
       ""},
      {"a width wider than the field",
       {"-w", "10", "-s", "count"},
       0,
       "count\n",
       "left out: 0 .. 2; 4 points in no interval"},
      {"num needs two columns",
       {"-w", "0.5", "-f", "num", "-s", "count,mean"},
       2,
       "",
       "exactly two columns"},
      // 1.2 / 0.1 is 11.999999999999998: 1.2 is in interval 11, whose
      // bounds are 0 + 11 * 0.1 and 0 + 12 * 0.1, each rounded once.
      {"the multiplied bounds",
       {"-w", "0.1", "--bounds", "multiplied", "-s", "count,lower,upper"},
       0,
       "count,lower,upper\n1,0,0.1\n1,0.4,0.5\n1,1.1,1.2000000000000002\n",
       "left out: 2 .. 2; 1 points in no interval"},
      {"the stepped bounds",
       {"-w", "0.1", "--bounds", "stepped", "-s", "count,lower,upper"},
       0,
       "count,lower,upper\n1,0,0.1\n1,0.4,0.5\n1,1.2,1.3\n",
       "left out: 1.9000000000000006 .. 2; 1 points in no interval"},
      {"more multiplied intervals than 2^53",
       {"-w", "1e-300", "--bounds", "multiplied"},
       1,
       "",
       "interval 2^53 or beyond"},
      {"an unknown rule",
       {"-w", "1", "--bounds", "added"},
       2,
       "",
       "stepped or multiplied"},
      {"no width", {"-s", "count"}, 2, "", "needs -w"},
      {"a zero width", {"-w", "0"}, 2, "", "> 0"},
      {"a NaN width", {"-w", "nan"}, 2, "", "> 0"},
      {"a width that is no number", {"-w", "0.5x"}, 2, "", "'0.5x'"},
      {"an infinite origin", {"-w", "1", "--origin", "inf"}, 2, "", "finite"},
      {"an unknown statistic",
       {"-w", "1", "-s", "count,avg"},
       2,
       "",
       "unknown statistic 'avg'"},
      {"a statistic twice", {"-w", "1", "-s", "mean,mean"}, 2, "", "twice"},
      {"the format txt is dump's",
       {"-w", "1", "-f", "txt"},
       2,
       "",
       "csv, tsv or num"},
  };
}

TEST(BinCommand, IntervalsFormatsAndRefusals) {
  ScratchDirectory scratch;
  write_points(scratch.path / "four.num", kFourPoints);
  for (const BinCase& c : bin_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"bin"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("four.num");
    ProgramRun run = run_program(kPointfield, arguments, scratch.path);
    EXPECT_EQ(c.status, run.exit_status) << run.stderr_text;
    EXPECT_EQ(c.output, run.stdout_text);
    EXPECT_NE(std::string::npos, run.stderr_text.find(c.report))
        << run.stderr_text;
  }
}

// The mean rules and --skip-nan on one field: the extended sum of 1e20, 1
// and -1e20 loses the 1, the exact one keeps it; a NaN Y makes mean_y and
// sum_y NaN unless it is left out, and an interval of NaN Y values alone
// then has no mean and a sum of +0.
TEST(BinCommand, MeanRulesAndSkippedNaN) {
  ScratchDirectory scratch;
  write_points(scratch.path / "f.num",
               {{0, 1e20}, {0.25, 1}, {0.5, -1e20}, {0.75, kNaN}, {5, kNaN}});

  struct MeanCase {
    const char* name;
    std::vector<std::string> options;
    std::string output;
  };

  const MeanCase cases[] = {
      {"velmarit's mean", {}, "0.375,nan,1.5,nan\n5,nan,5,nan\n"},
      {"NaN left out", {"--skip-nan"}, "0.375,0,1.5,0\n5,nan,5,0\n"},
      {"the exact mean, NaN left out",
       {"--skip-nan", "--mean", "exact"},
       "0.375,0.3333333333333333,1.5,0\n5,nan,5,0\n"},
      {"the exact mean",
       {"--mean", "exact"},
       "0.375,nan,1.5,nan\n5,nan,5,nan\n"},
      {"the extended mean by name",
       {"--mean", "extended", "--skip-nan"},
       "0.375,0,1.5,0\n5,nan,5,0\n"},
  };
  for (const MeanCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {
        "bin", "-w", "1", "--keep-last", "-s", "mean,sum", "--no-header"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("f.num");
    ProgramRun run = run_program(kPointfield, arguments, scratch.path);
    EXPECT_EQ(0, run.exit_status) << run.stderr_text;
    EXPECT_EQ(c.output, run.stdout_text);
  }
  ProgramRun refused = run_program(
      kPointfield, {"bin", "-w", "1", "--mean", "fast", "f.num"}, scratch.path);
  EXPECT_EQ(2, refused.exit_status);
  EXPECT_NE(std::string::npos,
            refused.stderr_text.find("--mean is extended or exact"));
}

// Every statistic of one interval, as text: NaN Y values, both zeros.
TEST(BinCommand, EveryStatisticOfOneInterval) {
  ScratchDirectory scratch;
  write_points(scratch.path / "f.num",
               {{0, -0.0}, {0.25, kNaN}, {0.5, 0.0}, {1, 7}});
  ProgramRun run = run_program(
      kPointfield,
      {"bin", "-w", "1", "-s",
       "count,mean,sum,min,max,median,std,first,last,lower,upper", "f.num"},
      scratch.path);
  EXPECT_EQ(0, run.exit_status) << run.stderr_text;
  EXPECT_EQ(
      "count,mean_x,mean_y,sum_x,sum_y,min_y,max_y,median_y,std_y,first_x,"
      "first_y,last_x,last_y,lower,upper\n"
      "3,0.25,nan,0.75,nan,-0,0,0,0,0,-0,0.5,0,0,1\n",
      run.stdout_text);
}

// The four points written as the ways of giving them that are not a named
// point-field file, each a shell command run with the program as $0.
struct InputWay {
  const char* name;
  std::string command;
  std::string expected;  // standard output
};

std::vector<InputWay> input_ways(const ScratchDirectory& scratch) {
  write_points(scratch.path / "four.num", kFourPoints);
  std::string csv = "\xEF\xBB\xBFname,x,y\nA,0,0\nB,0.4,1\nC,1.2,3\nD,2,5\n";
  write_bytes(scratch.path / "four.csv",
              std::vector<unsigned char>(csv.begin(), csv.end()));
  const std::string means = "count,mean_x,mean_y\n2,0.2,0.5\n1,1.2,3\n";
  return {
      {"text with a header and chosen columns",
       "exec \"$0\" bin -w 0.5 -H -c 2,3 four.csv", means},
      {"a point field on standard input", "exec \"$0\" bin -w 0.5 - < four.num",
       means},
      {"a point field through a pipe",
       "cat four.num | exec \"$0\" bin -w 0.5 -", means},
      {"text through a pipe",
       "cat four.csv | exec \"$0\" bin -w 0.5 -H -c 2,3 -", means},
      // The median keeps the Y values beside the states, on the same
      // passes over the kept copy.
      {"the median through a pipe",
       "cat four.num | exec \"$0\" bin -w 0.5 -s median -",
       "median_y\n0.5\n3\n"},
      {"the median from text",
       "exec \"$0\" bin -w 0.5 -s median -t four.csv -H -c 2,3",
       "median_y\n0.5\n3\n"},
      // info keeps a pipe's bytes for its second pass on the way.
      {"info's second pass through a pipe",
       "cat four.num | exec \"$0\" info -w 0.5 - | grep occupied",
       "occupied: 2\n"},
  };
}

// Text input, standard input and a second pass over a pipe give what the
// packed file gives.
TEST(BinCommand, ReadsTextAndStandardInputLikeTheFile) {
  ScratchDirectory scratch;
  for (const InputWay& way : input_ways(scratch)) {
    SCOPED_TRACE(way.name);
    ProgramRun run =
        run_program("/bin/sh", {"-c", way.command, kPointfield}, scratch.path);
    EXPECT_EQ(0, run.exit_status) << run.stderr_text;
    EXPECT_EQ(way.expected, run.stdout_text);
  }
}

// Runs |command| as /bin/sh does, with the program as $0, in a mount
// namespace of its own where the program finds no /proc, as in a chroot or
// a small container.  The sanitizers' runtime reads its options and lists
// the threads under /proc, so there the program loses only its own
// /proc/PID/fd, the directory that a reopening by name goes through.
ProgramRun run_without_proc(const ScratchDirectory& scratch,
                            const std::string& command) {
#ifdef VELMARIT_SANITIZED
  const std::filesystem::path program = scratch.path / "pointfield-without-fd";
  std::string script =
      "#!/bin/sh\n"
      "mount -t tmpfs none /proc/$$/fd && test ! -e /proc/$$/fd/0 &&\n"
      "exec '" +
      kPointfield + "' \"$@\"\n";
  write_bytes(program,
              std::vector<unsigned char>(script.begin(), script.end()));
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const std::string hide;
#else
  const std::filesystem::path program = kPointfield;
  const std::string hide =
      "mount -t tmpfs none /proc && test ! -e /proc/self && ";
#endif
  return run_program("/usr/bin/unshare",
                     {"--mount", "--propagation", "private", "/bin/sh", "-c",
                      hide + command, program.string()},
                     scratch.path);
}

// The temporary file that keeps a stream or the packed text is read again
// through its descriptor, never reopened by a name under /proc.
TEST(BinCommand, ReadsItsKeptCopyWithoutProc) {
  ScratchDirectory scratch;
  ProgramRun probe =
      run_without_proc(scratch, "exec \"$0\" --version >/dev/null");
  if (probe.exit_status != 0)
    GTEST_SKIP() << "no mount namespace with /proc hidden can be made here, "
                    "or the program cannot start without /proc: "
                 << probe.stderr_text;
  for (const InputWay& way : input_ways(scratch)) {
    SCOPED_TRACE(way.name);
    ProgramRun run = run_without_proc(scratch, way.command);
    EXPECT_EQ(0, run.exit_status) << run.stderr_text;
    EXPECT_EQ(way.expected, run.stdout_text);
  }
}

// A command that reads the input twice finds it as it was opened after its
// last read, and in every command a status query of it that fails (as when its
// size or modification time moved, or it cannot be had at all) is a failed
// read: status 1, and the output is never made.
TEST(InputState, EveryFailedQueryIsAFailedRead) {
  struct {
    std::vector<std::string> command;
    bool two_passes;
  } const cases[] = {
      {{"bin", "-w", "0.5", "-f", "num"}, true},
      {{"bin", "-w", "0.5", "-s", "median,mean"}, true},
      {{"dump"}, false},
  };

  for (const auto& c : cases) {
    const std::vector<std::string>& command = c.command;
    SCOPED_TRACE(command[0] + " " + command.back());
    ScratchDirectory scratch;
    write_points(scratch.path / "in.num", {{0, 0}, {0.4, 1}, {1.2, 3}, {2, 5}});
    std::string output = (scratch.path / "out.num").string();
    FixedWorkerCount fixed(1);
    auto run = [&] {
      std::vector<std::string> words = command;
      words.push_back((scratch.path / "in.num").string());
      words.push_back(output);
      std::vector<char*> argv;
      for (std::string& word : words)
        argv.push_back(word.data());
      argv.push_back(nullptr);
      testing::internal::CaptureStderr();
      int status = command[0] == "bin"
                       ? bin_main(static_cast<int>(words.size()), argv.data())
                       : dump_main(static_cast<int>(words.size()), argv.data());
      testing::internal::GetCapturedStderr();
      return status;
    };
    plan_file_fault(-1, FileFault::kNone);
    ASSERT_EQ(0, run());
    std::vector<std::string> calls = file_calls_made();
    end_file_fault_plan();
    std::filesystem::remove(output);
    std::vector<long> queries;
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (calls[i] == "fstat")
        queries.push_back(static_cast<long>(i));
    // The records come by reads or through a mapping.
    auto last_read =
        std::find_if(calls.rbegin(), calls.rend(), [](const std::string& call) {
          return call == "read" || call == "mmap";
        });
    ASSERT_NE(calls.rend(), last_read);
    ASSERT_FALSE(queries.empty());
    if (c.two_passes) {
      EXPECT_GT(queries.back(), calls.rend() - last_read - 1)
          << "nothing checks the file after its last read";
    }
    for (long query : queries) {
      SCOPED_TRACE(query);
      plan_file_fault(query, FileFault::kFail);
      int status = run();
      end_file_fault_plan();
      EXPECT_EQ(1, status);
      EXPECT_FALSE(std::filesystem::exists(output));
    }
  }
}

// A field of |count| points over [0, 1000) in file order of a fixed
// generator, Y values spread so that medians differ.
std::vector<Point> spread_field(std::size_t count) {
  std::vector<Point> points(count);
  std::mt19937_64 random(20270201);
  for (Point& point : points) {
    point.x = static_cast<double>(random() >> 11) * 0x1p-53 * 1000.0;
    point.y = static_cast<double>(random() >> 11) * 0x1p-53 - 0.5;
  }
  return points;
}

std::size_t passes_begun = 0;

void count_passes(std::size_t window) {
  if (window == 0)
    ++passes_begun;
}

// Medians, and every other statistic beside them, whose Y values exceed the
// memory budget are binned range by range, each range a pass of its own,
// and give the bytes of one pass with room to spare.
TEST(BinMedians, OverASmallBudgetAreTheBytesOfALargeOne) {
  ScratchDirectory scratch;
  write_points(scratch.path / "field.num", spread_field(40000));
  FixedWorkerCount workers(3);
  auto run = [&](std::size_t budget, const char* statistics) {
    set_memory_budget_bytes(budget);
    std::vector<std::string> words = {"bin",
                                      "-w",
                                      "0.25",
                                      "-s",
                                      statistics,
                                      (scratch.path / "field.num").string(),
                                      (scratch.path / "out.csv").string()};
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    passes_begun = 0;
    window_claim_hook = count_passes;
    testing::internal::CaptureStderr();
    int status = bin_main(static_cast<int>(words.size()), argv.data());
    std::string report = testing::internal::GetCapturedStderr();
    window_claim_hook = nullptr;
    set_memory_budget_bytes(0);
    EXPECT_EQ(0, status) << report;
    return read_bytes(scratch.path / "out.csv");
  };
  for (const char* statistics : {"median", "count,median,mean,std,first"}) {
    SCOPED_TRACE(statistics);
    std::vector<unsigned char> roomy = run(std::size_t{1} << 30, statistics);
    EXPECT_EQ(2u, passes_begun);  // the bounds, then one binning pass
    // 40,000 kept values take 640,000 bytes.
    std::vector<unsigned char> tight = run(std::size_t{1} << 16, statistics);
    EXPECT_GT(passes_begun, 4u) << "the binning was not cut into ranges";
    EXPECT_EQ(std::string(roomy.begin(), roomy.end()),
              std::string(tight.begin(), tight.end()));
  }
}

// Under an address-space limit smaller than the medians' Y values, bin
// still finishes, in ranges that the budget it takes from that limit
// holds, with the bytes it gives without a limit.
TEST(BinMedians, FinishUnderAnAddressSpaceLimitBelowTheirValues) {
#if defined(VELMARIT_SANITIZED) || VELMARIT_PROGRAMS_EMULATED
  GTEST_SKIP() << "the sanitizers' runtime and an emulator need far more "
                  "address space than the limit";
#else
  ScratchDirectory scratch;
  // 80,000,000 bytes of records, as many of kept values: above 64 MiB.
  write_points(scratch.path / "field.num", spread_field(5000000));
  const std::string command =
      "export VELMARIT_THREADS=2; exec \"$0\" bin -w 1 -s median,count "
      "field.num ";
  ProgramRun free_run = run_program(
      "/bin/sh", {"-c", command + "free.csv", kPointfield}, scratch.path);
  ASSERT_EQ(0, free_run.exit_status) << free_run.stderr_text;
  ProgramRun limited = run_program(
      "/bin/sh",
      {"-c", "ulimit -v 65536; " + command + "limited.csv", kPointfield},
      scratch.path);
  ASSERT_EQ(0, limited.exit_status) << limited.stderr_text;
  EXPECT_EQ(free_run.stderr_text, limited.stderr_text);
  EXPECT_EQ(read_bytes(scratch.path / "free.csv"),
            read_bytes(scratch.path / "limited.csv"));
#endif
}

}  // namespace
