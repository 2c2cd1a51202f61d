// Helpers shared by the tests: scratch directories, point-field files,
// captured standard output, and running the built program.

#ifndef VELMARIT_TESTS_SUPPORT_TEST_SUPPORT_H_
#define VELMARIT_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "point_field/point_field.h"

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
struct ScratchDirectory {
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  std::filesystem::path path;
};

void write_bytes(const std::filesystem::path& file,
                 const std::vector<unsigned char>& bytes);
std::vector<unsigned char> read_bytes(const std::filesystem::path& file);

// The bytes of a point-field file holding |points| in order.
std::vector<unsigned char> encode_points(const std::vector<Point>& points);
void write_points(const std::filesystem::path& file,
                  const std::vector<Point>& points);

std::uint64_t bits_of(double value);

// Fixes the passes' worker count while it lives; afterwards they follow the
// machine again, also when a failed assertion left the test early.
class FixedWorkerCount {
 public:
  explicit FixedWorkerCount(unsigned count);
  ~FixedWorkerCount();
  FixedWorkerCount(const FixedWorkerCount&) = delete;
  FixedWorkerCount& operator=(const FixedWorkerCount&) = delete;
};

// Everything |action| printed on standard output.
std::string capture_stdout(const std::function<void()>& action);

struct ProgramRun {
  std::string stdout_text;
  std::string stderr_text;
  int exit_status = -1;  // -1 when it did not exit normally
};

// Runs |program| with |arguments| (argv[1] onwards) in |directory|.
ProgramRun run_program(const std::string& program,
                       const std::vector<std::string>& arguments,
                       const std::filesystem::path& directory);

#endif  // VELMARIT_TESTS_SUPPORT_TEST_SUPPORT_H_
