// The opens of the file services: a descriptor is non-blocking only while
// it is being opened, and a failure to make it block again fails the open
// like any other failed call, with the file closed.

#include "platform/file_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

struct Opener {
  const char* name;
  int (*open)(const char* name);
};

constexpr Opener kOpeners[] = {
    {"open_regular_file_for_reading", open_regular_file_for_reading},
    {"create_output_file", create_output_file},
};

class FileOpens : public testing::Test {
 protected:
  void SetUp() override {
    file_ = (scratch_.path / "a.num").string();
    write_bytes(file_, {1, 2, 3, 4});
  }

  void TearDown() override { end_file_fault_plan(); }

  ScratchDirectory scratch_;
  std::string file_;
};

TEST_F(FileOpens, TheDescriptorGivenBlocks) {
  for (const Opener& opener : kOpeners) {
    SCOPED_TRACE(opener.name);
    UniqueDescriptor file(opener.open(file_.c_str()));
    ASSERT_TRUE(file.valid());
    int flags = ::fcntl(file.get(), F_GETFL);
    ASSERT_GE(flags, 0);
    EXPECT_EQ(0, flags & O_NONBLOCK);
  }
}

TEST_F(FileOpens, AFailedFlagCallFailsTheOpenAndClosesTheFile) {
  for (const Opener& opener : kOpeners) {
    SCOPED_TRACE(opener.name);
    plan_file_fault(-1, FileFault::kNone);
    UniqueDescriptor clean(opener.open(file_.c_str()));
    const std::vector<std::string> calls = file_calls_made();
    ASSERT_TRUE(clean.valid());
    clean.close();
    int flag_calls = 0;
    for (std::size_t position = 0; position < calls.size(); ++position) {
      if (calls[position] != "fcntl")
        continue;
      ++flag_calls;
      SCOPED_TRACE("call " + std::to_string(position));
      plan_file_fault(static_cast<long>(position), FileFault::kFail);
      EXPECT_EQ(-1, opener.open(file_.c_str()));
      const std::vector<std::string> made = file_calls_made();
      ASSERT_EQ(position + 2, made.size());
      EXPECT_EQ("close", made.back());  // the failed open keeps nothing open
    }
    // Reading the flags and setting them again.
    EXPECT_EQ(2, flag_calls);
  }
}

}  // namespace
