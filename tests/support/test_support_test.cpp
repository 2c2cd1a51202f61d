// The bounds on the tests' own waits: a program or a FIFO's reader that
// would wait for ever ends the wait with a failure, never a hung suite.

#include "support/test_support.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

namespace {

TEST(RunProgram, AProgramPastItsLimitIsKilledAndFailsTheTest) {
  ScratchDirectory scratch;
  ProgramRun run;
  EXPECT_NONFATAL_FAILURE(
      run = run_program("/bin/sh", {"-c", "echo started; exec sleep 600"},
                        scratch.path, std::chrono::milliseconds{200}),
      "still running after 200 ms: killed");
  EXPECT_EQ(-1, run.exit_status);
  EXPECT_EQ("started\n", run.stdout_text);
}

// Every attempt to write failed, so no writer ever came: the reader is
// released all the same.
TEST(FifoReader, EndsWhenNoWriterEverCame) {
  ScratchDirectory scratch;
  ASSERT_EQ(0, ::mkfifo((scratch.path / "fifo").c_str(), 0600));
  FifoReader reader(scratch.path / "fifo");
  EXPECT_EQ("", reader.finish());
}

TEST(FifoReader, GetsEverythingAWriterSent) {
  ScratchDirectory scratch;
  ASSERT_EQ(0, ::mkfifo((scratch.path / "fifo").c_str(), 0600));
  FifoReader reader(scratch.path / "fifo");
  ProgramRun run = run_program(
      "/bin/sh", {"-c", "printf 'one\\ntwo\\n' > fifo"}, scratch.path);
  EXPECT_EQ(0, run.exit_status);
  EXPECT_EQ("one\ntwo\n", reader.finish());
}

}  // namespace
