// pointfield's output path under every file fault it can meet: each file
// call of a small run failed in turn, or made to move half its bytes.  A
// failure is a message and status 1, the old output stays until the new
// one has been renamed over it, and no temporary file is left beside it.

#include "output_target.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "pointfield_commands.h"
#include "support/test_support.h"

namespace {

std::vector<unsigned char> text_bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

void write_text(const std::filesystem::path& file, const std::string& text) {
  write_bytes(file, text_bytes(text));
}

bool litter_in(const std::filesystem::path& directory) {
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    if (entry.path().filename().string().rfind(".pointfield-", 0) == 0)
      return true;
  return false;
}

struct FaultedCommand {
  const char* name;
  int (*run)(int argc, char** argv);
  std::vector<std::string> options;  // then the input and the output
  const char* input;
};

// Runs |command| in process on |directory|'s input with "out" as output;
// its status, with standard error in *said.
int run_command(const FaultedCommand& command,
                const std::filesystem::path& directory, std::string* said) {
  std::vector<std::string> words = {command.name};
  words.insert(words.end(), command.options.begin(), command.options.end());
  words.push_back((directory / command.input).string());
  words.push_back((directory / "out").string());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStderr();
  int status = command.run(static_cast<int>(words.size()), argv.data());
  *said = testing::internal::GetCapturedStderr();
  return status;
}

TEST(OutputPathFaults, EveryFailedCallIsReportedAndLeavesTheOldOutput) {
  const FaultedCommand commands[] = {
      {"pack", pack_main, {}, "in.txt"},
      {"dump", dump_main, {}, "in.num"},
      {"bin", bin_main, {"-w", "1", "-f", "num"}, "in.num"},
  };
  const std::string old_contents = "old contents";
  FixedWorkerCount fixed(1);
  for (const FaultedCommand& command : commands) {
    SCOPED_TRACE(command.name);
    ScratchDirectory scratch;
    write_text(scratch.path / "in.txt", "1 2\n3 4\n");
    write_points(scratch.path / "in.num", {{1, 2}, {3, 4}});
    const auto out = scratch.path / "out";
    write_text(out, old_contents);

    std::string said;
    plan_file_fault(-1, FileFault::kNone);
    ASSERT_EQ(0, run_command(command, scratch.path, &said)) << said;
    const std::vector<std::string> calls = file_calls_made();
    end_file_fault_plan();
    const std::vector<unsigned char> new_contents = read_bytes(out);
    // The file's data are synced before the rename and its directory after.
    auto rename = std::find(calls.begin(), calls.end(), "rename");
    ASSERT_NE(calls.end(), rename);
    EXPECT_NE(calls.begin(), std::find(calls.begin(), rename, "fsync"));
    EXPECT_NE(calls.end(), std::find(rename, calls.end(), "fsync"));
    const auto renamed_at = rename - calls.begin();
    // The directory is opened, synced and closed after the rename; what
    // follows is the input's close, whose failure a finished run ignores
    // (a descriptor that was only read has nothing left to lose).
    const auto output_done_at = renamed_at + 3;
    ASSERT_LT(output_done_at, static_cast<long>(calls.size()));
    ASSERT_EQ("close", calls[static_cast<std::size_t>(output_done_at)]);

    for (long position = 0; position < static_cast<long>(calls.size());
         ++position) {
      SCOPED_TRACE(std::to_string(position) + ": " +
                   calls[static_cast<std::size_t>(position)]);
      write_text(out, old_contents);
      plan_file_fault(position, FileFault::kFail);
      int status = run_command(command, scratch.path, &said);
      end_file_fault_plan();
      if (position <= output_done_at) {
        EXPECT_EQ(1, status);
        EXPECT_EQ(0u, said.find("pointfield: ")) << said;
        if (position <= renamed_at)
          EXPECT_EQ(text_bytes(old_contents), read_bytes(out));
        else  // only the directory's sync is left to fail
          EXPECT_EQ(new_contents, read_bytes(out));
      }
      EXPECT_FALSE(litter_in(scratch.path));

      // Half a read or a write is no fault: the rest follows.
      write_text(out, old_contents);
      plan_file_fault(position, FileFault::kShortCount);
      status = run_command(command, scratch.path, &said);
      end_file_fault_plan();
      EXPECT_EQ(0, status) << said;
      EXPECT_EQ(new_contents, read_bytes(out));
      EXPECT_FALSE(litter_in(scratch.path));
    }
  }
}

// A quiet target (the Python module's) prints nothing at any failed call
// of a write and a finish, and keeps what the printed message would say.
TEST(OutputPathFaults, AQuietTargetKeepsEveryFailureUnprinted) {
  ScratchDirectory scratch;
  const std::string out = (scratch.path / "out").string();
  auto write_and_finish = [&](OutputFailure* failure) {
    OutputTarget target(/*print_failures=*/false);
    bool done = target.open(out.c_str(), false) && target.write("1234") &&
                target.finish();
    *failure = target.failure();
    return done;
  };
  OutputFailure failure;
  plan_file_fault(-1, FileFault::kNone);
  ASSERT_TRUE(write_and_finish(&failure));
  const long calls = static_cast<long>(file_calls_made().size());
  end_file_fault_plan();
  for (long position = 0; position < calls; ++position) {
    SCOPED_TRACE(position);
    testing::internal::CaptureStderr();
    plan_file_fault(position, FileFault::kFail);
    const bool done = write_and_finish(&failure);
    end_file_fault_plan();
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_FALSE(done);
    EXPECT_NE(0, failure.error);
    EXPECT_FALSE(failure.what.empty());
    EXPECT_FALSE(litter_in(scratch.path));
  }
}

struct ModeCase {
  const char* name;
  unsigned umask;
  int existing;   // the output's mode before the run; -1: no output yet
  unsigned mode;  // the output's mode afterwards
};

// A new output is made as other Unix tools make files, 0666 less the
// umask (the temporary file starts as 0600); an output that is there keeps
// its own mode, whatever the umask, but never a set-ID or sticky bit.
constexpr ModeCase kModeCases[] = {
    {"new, umask 022", 022, -1, 0644},
    {"new, umask 077", 077, -1, 0600},
    {"new, umask 002", 002, -1, 0664},
    {"new, umask 000", 000, -1, 0666},
    {"new, umask 027", 027, -1, 0640},
    {"existing 0640 under umask 000", 000, 0640, 0640},
    {"existing 0666 under umask 077", 077, 0666, 0666},
    {"existing 0604 under umask 022", 022, 0604, 0604},
    {"existing set-user-ID 04755", 022, 04755, 0755},
    {"existing sticky 01666", 022, 01666, 0666},
};

TEST(OutputModes, NewFilesTakeTheUmaskAndOldOnesKeepTheirMode) {
  const std::vector<std::vector<std::string>> commands = {
      {"pack", "in.txt", "out"},
      {"dump", "in.num", "out"},
      {"bin", "-w", "1", "in.num", "out"},
  };
  for (const ModeCase& c : kModeCases) {
    for (const auto& command : commands) {
      SCOPED_TRACE(std::string(c.name) + ", " + command[0]);
      ScratchDirectory scratch;
      write_text(scratch.path / "in.txt", "1 2\n3 4\n");
      write_points(scratch.path / "in.num", {{1, 2}, {3, 4}});
      std::filesystem::path out = scratch.path / "out";
      if (c.existing >= 0) {
        write_text(out, "old");
        ASSERT_EQ(0, ::chmod(out.c_str(), static_cast<mode_t>(c.existing)));
      }
      char umask_text[8];
      std::snprintf(umask_text, sizeof umask_text, "%03o", c.umask);
      std::vector<std::string> arguments = {
          "-c", std::string("umask ") + umask_text + "; exec \"$@\"", "sh",
          POINTFIELD_BINARY};
      arguments.insert(arguments.end(), command.begin(), command.end());
      ProgramRun run = run_program("/bin/sh", arguments, scratch.path);
      ASSERT_EQ(0, run.exit_status) << run.stderr_text;

      struct stat status {};

      ASSERT_EQ(0, ::stat(out.c_str(), &status));
      EXPECT_EQ(c.mode, status.st_mode & 07777)
          << std::oct << (status.st_mode & 07777);
      EXPECT_FALSE(litter_in(scratch.path));
    }
  }
}

// The umask is read, never set to 0 and back: for that moment any file
// another thread of the process made (a Python caller's, beside the
// module) would go unmasked.
TEST(OutputModes, TheUmaskIsLearntWithoutClearingIt) {
#ifndef UMASK_WATCH_LIBRARY
  GTEST_SKIP() << "umask(2) is not watched in this build";
#else
  ScratchDirectory scratch;
  // A program the loader does not start ignores the stand-in, and would
  // pass unwatched: the loader names every object it would load.
  ProgramRun loaded = run_program(
      "/bin/sh",
      {"-c", "LD_PRELOAD=\"$0\" LD_TRACE_LOADED_OBJECTS=1 exec \"$1\"",
       UMASK_WATCH_LIBRARY, PRELOADABLE_POINTFIELD},
      scratch.path);
  ASSERT_NE(std::string::npos,
            loaded.stdout_text.find(
                std::filesystem::path(UMASK_WATCH_LIBRARY).filename().string()))
      << loaded.stdout_text << loaded.stderr_text;
  write_points(scratch.path / "in.num", {{1, 2}});
  ProgramRun run = run_program(
      "/bin/sh",
      {"-c", "umask 027; LD_PRELOAD=\"$0\" exec \"$@\"", UMASK_WATCH_LIBRARY,
       PRELOADABLE_POINTFIELD, "dump", "in.num", "out"},
      scratch.path);
  ASSERT_EQ(0, run.exit_status) << run.stderr_text;

  struct stat status {};

  ASSERT_EQ(0, ::stat((scratch.path / "out").c_str(), &status));
  EXPECT_EQ(0640u, status.st_mode & 07777);
#endif
}

// A replacement written in several pieces starts each piece's writing back
// once it is written, before the next piece, so that the sync before the
// rename waits only for the last; a failure of any of those calls, or of
// the writes between them, leaves the old output and no temporary file.
TEST(OutputPathFaults, ALargeReplacementStartsItsWritebackAsItGoes) {
  ScratchDirectory scratch;
  const auto out = scratch.path / "out";
  const std::string old_contents = "old contents";
  const std::string piece(1 << 16, 'x');
  constexpr int kPieces = 48;  // three megabytes: several buffers
  auto write_all = [&] {
    write_text(out, old_contents);
    OutputTarget target;
    bool done = target.open(out.c_str(), false);
    for (int i = 0; done && i < kPieces; ++i)
      done = target.write(piece);
    return done && target.finish();
  };
  plan_file_fault(-1, FileFault::kNone);
  ASSERT_TRUE(write_all());
  const std::vector<std::string> calls = file_calls_made();
  end_file_fault_plan();
  ASSERT_EQ(piece.size() * kPieces, read_bytes(out).size());
  // Every write of the replacement is followed by its writeback's start,
  // all of them before the sync.
  const auto sync = std::find(calls.begin(), calls.end(), "fsync");
  const auto writes = std::count(calls.begin(), sync, "write");
  EXPECT_GT(writes, 2);
  EXPECT_EQ(writes, std::count(calls.begin(), sync, "sync_file_range"));
  for (std::size_t position = 0; position < calls.size(); ++position) {
    if (calls[position] != "write" && calls[position] != "sync_file_range")
      continue;
    SCOPED_TRACE(std::to_string(position) + ": " + calls[position]);
    testing::internal::CaptureStderr();
    plan_file_fault(static_cast<long>(position), FileFault::kFail);
    const bool done = write_all();
    end_file_fault_plan();
    EXPECT_EQ(0u, testing::internal::GetCapturedStderr().find("pointfield: "));
    EXPECT_FALSE(done);
    EXPECT_EQ(text_bytes(old_contents), read_bytes(out));
    EXPECT_FALSE(litter_in(scratch.path));
  }
}

}  // namespace
