// Temporary files: a replacement becomes the target only whole and synced,
// a failure at any step says whether the rename was made, and scratch
// files have no name.

#include "platform/temporary_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "support/test_support.h"

namespace {

std::vector<unsigned char> text_bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// The iterator leaves out "." and ".." but not other names with a leading dot, so an empty
// directory gives 0 and a leftover .replacement file is counted.
std::size_t entries_in(const std::filesystem::path& directory) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    static_cast<void>(entry);
    ++count;
  }
  return count;
}

// Makes a temporary beside "target" holding "new"; its descriptor.
int new_replacement(const ScratchDirectory& scratch, std::string* temporary) {
  *temporary = (scratch.path / ".replacement-XXXXXX").string();
  // The template goes in by pointer, and the callers use the same string afterwards as the name of
  // the file made.
  int descriptor = create_temporary(temporary, 0640);
  EXPECT_GE(descriptor, 0);
  EXPECT_TRUE(write_fully(descriptor, "new", 3));
  return descriptor;
}

TEST(TemporaryFiles, AReplacementIsSyncedRenamedAndItsDirectorySynced) {
  ScratchDirectory scratch;
  const auto target = scratch.path / "target";
  write_bytes(target, text_bytes("old"));
  std::string temporary;
  int descriptor = new_replacement(scratch, &temporary);

  struct stat status {};

  ASSERT_EQ(0, ::stat(temporary.c_str(), &status));
  // The mode is set with fchmod, which the umask does not touch, so all of 0640 must arrive.
  EXPECT_EQ(0640u, status.st_mode & 0777);

  // Started after the temporary is made, so the calls listed below are those of the replacement
  // alone; nothing is made to fail.
  plan_file_fault(-1, FileFault::kNone);
  bool renamed = false;
  EXPECT_TRUE(
      replace_with_temporary(descriptor, temporary, target.string(), &renamed));
  std::vector<std::string> calls = file_calls_made();
  end_file_fault_plan();
  EXPECT_TRUE(renamed);
  EXPECT_EQ(text_bytes("new"), read_bytes(target));
  EXPECT_EQ(1u, entries_in(scratch.path));
  // The file is synced before the rename, or a crash could leave the target's name on data not yet
  // written. The directory is synced after it, as the rename itself is lasting only then.
  const std::vector<std::string> durable_order = {"fsync", "close", "rename",
                                                  "open",  "fsync", "close"};
  EXPECT_EQ(durable_order, calls);
}

TEST(TemporaryFiles, EachFailedStepOfAReplacementSaysWhetherItWasRenamed) {
  const struct {
    const char* step;
    bool renamed;
  } steps[] = {
      {"the file's sync", false},     {"the file's close", false},
      {"the rename", false},          {"the directory's open", true},
      {"the directory's sync", true}, {"the directory's close", true},
  };

  // The position is both the index into steps and the number, from 0, of the call that fails: 2 is
  // the rename, so from 3 on the target already holds "new" although the replacement reports
  // failure.
  for (long position = 0; position < 6; ++position) {
    SCOPED_TRACE(steps[position].step);
    ScratchDirectory scratch;
    const auto target = scratch.path / "target";
    write_bytes(target, text_bytes("old"));
    std::string temporary;
    int descriptor = new_replacement(scratch, &temporary);
    plan_file_fault(position, FileFault::kFail);
    // Starts as the opposite of what is expected, so the function has to write it in both
    // outcomes.
    bool renamed = !steps[position].renamed;
    bool replaced = replace_with_temporary(descriptor, temporary,
                                           target.string(), &renamed);
    end_file_fault_plan();
    EXPECT_FALSE(replaced);
    EXPECT_EQ(steps[position].renamed, renamed);
    EXPECT_EQ(text_bytes(renamed ? "new" : "old"), read_bytes(target));
    // Without a rename the temporary is still there and is the caller's to remove; either way the
    // target is then the only entry.
    if (!renamed) {
      EXPECT_TRUE(std::filesystem::exists(temporary));
      remove_temporary(temporary);
    }
    EXPECT_EQ(1u, entries_in(scratch.path));
  }
}

TEST(TemporaryFiles, OneWhosePermissionsCannotBeSetIsNotLeft) {
  ScratchDirectory scratch;
  std::string temporary = (scratch.path / ".replacement-XXXXXX").string();
  plan_file_fault(1, FileFault::kFail);  // the fchmod after the creation
  int descriptor = create_temporary(&temporary, 0600);
  std::vector<std::string> calls = file_calls_made();
  end_file_fault_plan();
  const std::vector<std::string> made_and_removed = {"open", "fchmod",
                                                     "unlink"};
  // Calls count from 0, so the failing fchmod is number 1, and the unlink after it is what leaves
  // the directory empty.
  EXPECT_EQ(made_and_removed, calls);
  EXPECT_EQ(-1, descriptor);
  EXPECT_EQ(0u, entries_in(scratch.path));
}

TEST(TemporaryFiles, AScratchFileHasNoName) {
  ScratchDirectory scratch;
  const char* before = ::getenv("TMPDIR");
  // Copied, because setenv may invalidate the string getenv pointed to; later, before is only
  // tested for null.
  std::string kept = before != nullptr ? before : "";
  ::setenv("TMPDIR", scratch.path.c_str(), 1);
  int descriptor = open_scratch_file();
  // Restored ahead of the first ASSERT, which would leave the test at once and let later tests run
  // with this TMPDIR.
  if (before != nullptr)
    ::setenv("TMPDIR", kept.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  ASSERT_GE(descriptor, 0);
  EXPECT_EQ(0u, entries_in(scratch.path));
  ASSERT_TRUE(write_fully(descriptor, "kept", 4));
  char back[4] = {};
  // Reads from offset 0 explicitly, as the write has moved the descriptor's own position to the
  // end.
  EXPECT_TRUE(read_fully_at(descriptor, back, sizeof back, 0));
  EXPECT_EQ("kept", std::string(back, sizeof back));
  ::close(descriptor);
  EXPECT_EQ(0u, entries_in(scratch.path));
}

}  // namespace
