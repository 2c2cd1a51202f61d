// The program's run against the run by definition on generated fields:
// every printed line and every output byte must agree, with one worker,
// two, and many.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "platform/worker_threads.h"
#include "support/field_generators.h"
#include "support/test_support.h"
#include "transform/reference_run.h"
#include "transform/transform_run.h"

namespace {

struct Outcome {
  std::string said;
  std::vector<unsigned char> written;
};

Outcome run_with(void (*transform)(const char*, const char*, double),
                 const ScratchDirectory& scratch, double width) {
  Outcome outcome;
  std::string input = (scratch.path / "in.num").string();
  std::string output = (scratch.path / "out.num").string();
  outcome.said =
      capture_stdout([&] { transform(input.c_str(), output.c_str(), width); });
  outcome.written = read_bytes(output);
  return outcome;
}

void expect_same_runs(const GeneratedCase& c) {
  ScratchDirectory scratch;
  write_points(scratch.path / "in.num", c.points);
  Outcome reference =
      run_with(transform_point_field_reference, scratch, c.width);
  for (unsigned workers : {1u, 2u, 8u}) {
    FixedWorkerCount fixed(workers);
    Outcome fast = run_with(transform_point_field, scratch, c.width);
    ASSERT_EQ(reference.said, fast.said) << workers << " workers";
    ASSERT_EQ(reference.written, fast.written) << workers << " workers";
  }
}

TEST(FastRun, AgreesWithTheDefinitionOnSmallFields) {
  std::mt19937_64 random(0xFA57);
  for (int round = 0; round < 300; ++round) {
    GeneratedCase c = generate_case(random, 1 + random() % 400,
                                    1 + static_cast<double>(random() % 600));
    SCOPED_TRACE(c.shape + " round " + std::to_string(round));
    expect_same_runs(c);
  }
}

// Fields large enough that the loader, the bounds and the sums all spread
// over several workers.
TEST(FastRun, AgreesWithTheDefinitionOnFieldsThatUseEveryWorker) {
  std::mt19937_64 random(0xB16);
  for (int round = 0; round < 6; ++round) {
    GeneratedCase c = generate_case(random, 300000 + random() % 1000,
                                    1 + static_cast<double>(random() % 40));
    SCOPED_TRACE(c.shape + " round " + std::to_string(round));
    expect_same_runs(c);
  }
}

// A process limit on threads (refused here as the system would refuse
// them) leaves fewer workers, never another result.
TEST(FastRun, ThreadsTheSystemRefusesLeaveTheSameRun) {
  std::mt19937_64 random(0x7EA);
  for (int round = 0; round < 40; ++round) {
    GeneratedCase c = generate_case(random, 1 + random() % 3000,
                                    1 + static_cast<double>(random() % 5000));
    SCOPED_TRACE(c.shape + " round " + std::to_string(round));
    ScratchDirectory scratch;
    write_points(scratch.path / "in.num", c.points);
    Outcome reference =
        run_with(transform_point_field_reference, scratch, c.width);
    FixedWorkerCount fixed(6);
    for (long allowed : {0L, 1L, 4L}) {
      refuse_threads_after(allowed);
      Outcome fast = run_with(transform_point_field, scratch, c.width);
      refuse_threads_after(-1);
      ASSERT_EQ(reference.said, fast.said) << allowed << " threads allowed";
      ASSERT_EQ(reference.written, fast.written) << allowed << " allowed";
    }
  }
}

TEST(FastRun, StallsAfterManyIntervalsComeAtOnceWithTheSameReport) {
  // 2^52 one-ulp intervals below 1, then a stall at 1: only the closed
  // form can report it; the plain steps would take years.
  ScratchDirectory scratch;
  write_points(scratch.path / "in.num", {{0.5, 1}, {0.75, 2}, {1.5, 3}});
  Outcome fast = run_with(transform_point_field, scratch, 0x1p-53);
  EXPECT_NE(std::string::npos,
            fast.said.find("Chyba: interval 1.11022e-16 nezvetsi dolni mez "
                           "1.000000\nInterval 1.000000,1.500000 nebyl "
                           "zohlednen\nZapsano 2 bodu\n"));
  EXPECT_EQ(encode_points({{0.5, 1}, {0.75, 2}}), fast.written);
}

}  // namespace
