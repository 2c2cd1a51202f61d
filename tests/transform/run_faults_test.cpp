// Every file call of a small run, failing or moving only part of its bytes
// in turn: the run must say the one message that fits the call, say nothing
// after it, never write its input, and leave an existing output as it was
// unless it reports the output's failure.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "front_end/program_driver.h"
#include "platform/file_services.h"
#include "platform/worker_threads.h"
#include "support/test_support.h"
#include "transform/transform_run.h"

namespace {

struct RunResult {
  std::string said;
  std::vector<std::string> calls;
};

bool ends_with(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() &&
         text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

class RunFaults : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    input_ = (scratch_.path / "a.num").string();
    output_ = (scratch_.path / "b.num").string();
    std::vector<Point> points;
    for (int i = 0; i < 40; ++i)
      points.push_back({i * 0.37, static_cast<double>(i % 5)});
    write_points(input_, points);
    input_bytes_ = read_bytes(input_);
    set_worker_thread_count(1);  // one order of calls
  }

  void TearDown() override {
    end_file_fault_plan();
    set_worker_thread_count(0);
  }

  bool output_exists_before() const { return GetParam(); }

  void prepare_output() {
    std::filesystem::remove(output_);
    if (output_exists_before())
      write_bytes(output_, kOldOutput);
  }

  RunResult run(long position, FileFault fault) {
    prepare_output();
    std::vector<std::string> arguments = {"velmarit", "-fic", input_, "-foc",
                                          output_,    "-dud", "1.5"};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
      argv.push_back(argument.data());
    RunResult result;
    result.said = capture_stdout([&] {
      plan_file_fault(position, fault);
      drive_program(static_cast<int>(argv.size()), argv.data(),
                    transform_point_field);
      result.calls = file_calls_made();
      end_file_fault_plan();
    });
    return result;
  }

  const std::vector<unsigned char> kOldOutput = {1, 2, 3, 4, 5};
  ScratchDirectory scratch_;
  std::string input_;
  std::string output_;
  std::vector<unsigned char> input_bytes_;
};

TEST_P(RunFaults, EveryCallFailingOrShortGivesItsMessageAndNothingAfter) {
  const RunResult clean = run(-1, FileFault::kNone);
  ASSERT_TRUE(ends_with(clean.said, "Zapsano 9 bodu\n")) << clean.said;
  const std::vector<unsigned char> clean_output = read_bytes(output_);
  ASSERT_GE(clean.calls.size(), 8u);

  // The messages a failed call may give, each the last text of the run.
  const std::string kNotOpened = "Chyba: soubor nelze otevrit\n";
  const std::string kSizeUnknown =
      "Velikost souboru: -1 bytu\nPocet bodu: 0\n\n";
  const std::string kNotRead = "Chyba: nelze nacist data\n";
  const std::string kNotCreated =
      "Chyba: nelze vytvorit soubor " + output_ + "\n";
  const std::string kNotWritten =
      "Chyba: nelze zapsat do souboru " + output_ + "\n";
  const std::string loaded = "Data ze souboru " + input_ + " nactena\n";

  int reported_output_faults = 0;
  for (long position = 0; position < static_cast<long>(clean.calls.size());
       ++position) {
    const std::string& call = clean.calls[static_cast<std::size_t>(position)];
    for (FileFault fault : {FileFault::kFail, FileFault::kShortCount}) {
      bool moves_bytes = call == "read" || call == "write";
      if (fault == FileFault::kShortCount && !moves_bytes)
        continue;
      SCOPED_TRACE("call " + std::to_string(position) + " (" + call + ") " +
                   (fault == FileFault::kFail ? "fails" : "is short"));
      const RunResult faulty = run(position, fault);
      EXPECT_EQ(input_bytes_, read_bytes(input_)) << "the input was written";

      if (fault == FileFault::kShortCount) {
        // A short count is no failure: the rest is asked for again.
        EXPECT_EQ(clean.said, faulty.said);
        EXPECT_EQ(clean_output, read_bytes(output_));
        continue;
      }
      if (faulty.said == clean.said) {
        // Only the name check and the input's release (its mapping and
        // its descriptor) may fail unseen: the names then count as two
        // files, the input has been read whole.
        bool before_output =
            faulty.said.find(loaded) != std::string::npos &&
            (call == "close" || call == "munmap") &&
            position < static_cast<long>(clean.calls.size()) - 1;
        EXPECT_TRUE(call == "stat" || before_output) << faulty.said;
        EXPECT_EQ(clean_output, read_bytes(output_));
        continue;
      }
      // Up to the failure the run printed what the clean run printed.
      std::string message;
      for (const std::string* candidate :
           {&kNotOpened, &kSizeUnknown, &kNotRead, &kNotCreated,
            &kNotWritten}) {
        if (ends_with(faulty.said, *candidate))
          message = *candidate;
      }
      ASSERT_FALSE(message.empty()) << "no decided message:\n" << faulty.said;
      std::string before =
          faulty.said.substr(0, faulty.said.size() - message.size());
      if (message == kSizeUnknown) {
        EXPECT_TRUE(ends_with(before, "\n")) << faulty.said;
        EXPECT_EQ(0u, clean.said.find(before)) << faulty.said;
      } else {
        EXPECT_EQ(0u, clean.said.find(before)) << faulty.said;
      }
      EXPECT_EQ(std::string::npos, faulty.said.find("Zapsano"));
      bool output_reported = message == kNotCreated || message == kNotWritten;
      reported_output_faults += output_reported;
      if (!output_reported) {
        // Failures before the output's creation leave it as it was.
        if (output_exists_before())
          EXPECT_EQ(kOldOutput, read_bytes(output_));
        else
          EXPECT_FALSE(std::filesystem::exists(output_));
      }
    }
  }
  EXPECT_GE(reported_output_faults, 3);  // the open, a write, the close
}

INSTANTIATE_TEST_SUITE_P(OutputAbsentOrPresent, RunFaults, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& row) {
                           return row.param ? std::string("OutputExists")
                                            : std::string("NoOutputYet");
                         });

}  // namespace
