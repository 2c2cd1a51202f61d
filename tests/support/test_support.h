// Helpers shared by the tests: scratch directories, point-field files,
// captured standard output, and running the built program.

#ifndef VELMARIT_TESTS_SUPPORT_TEST_SUPPORT_H_
#define VELMARIT_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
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

// A sparse point-field file of |bytes| bytes, holes everywhere but at the
// records |placed| names, which hold their points: a file of tens of GiB
// costs no disk, as long as nobody reads it whole.
struct PlacedPoint {
  std::uint64_t record;
  Point point;
};

void write_sparse_field(const std::filesystem::path& file, std::uint64_t bytes,
                        const std::vector<PlacedPoint>& placed);

std::uint64_t bits_of(double value);

// Overwrites |file| in place with |bytes| (its size must stay), then sets
// its modification time back to what it was, as a careless copy tool
// might.  Returns once the file's change time shows the rewrite (the
// clock the system stamps it with is coarse), or after two seconds.
void rewrite_in_place_keeping_modification_time(
    const std::filesystem::path& file, const std::vector<unsigned char>& bytes);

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

// How long a test waits for anything that another process or thread must
// do: far more than any of them needs even on an emulated processor with
// two loaded cores, far less than CTest's limit for the whole test, so
// that a hang fails with its own report.
inline constexpr std::chrono::seconds kWaitLimit{300};

// Waits at most |limit| for |child| to end and stores its status.  A child
// still running then is killed with its process group (a program's own
// children included), the running test fails, and the result is false.
bool wait_for_child(pid_t child, int* status,
                    std::chrono::milliseconds limit = kWaitLimit);

// Starts |program| with |arguments| (argv[1] onwards) in |directory|, its
// standard input /dev/null and its standard output and error in the files
// .stdout and .stderr there, in a process group of its own when
// |own_group|.  Returns the child's pid, or -1 when it could not start.
pid_t spawn_in_directory(const std::string& program,
                         const std::vector<std::string>& arguments,
                         const std::filesystem::path& directory,
                         bool own_group);

// Runs |program| with |arguments| (argv[1] onwards) in |directory|, in a
// process group of its own, for at most |limit| (see wait_for_child).
ProgramRun run_program(const std::string& program,
                       const std::vector<std::string>& arguments,
                       const std::filesystem::path& directory,
                       std::chrono::milliseconds limit = kWaitLimit);

// Reads the FIFO |fifo| to its end on a thread of its own.  Its open waits
// for a first writer; finish() gives that writer itself when none came, so
// that a test whose writers all failed ends instead of waiting for ever.
class FifoReader {
 public:
  explicit FifoReader(std::filesystem::path fifo);
  ~FifoReader();
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  // Everything the writers sent, once they have all closed their ends.
  // The test fails if the thread is still not done after kWaitLimit.
  std::string finish();

 private:
  std::filesystem::path fifo_;
  std::string received_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

#endif  // VELMARIT_TESTS_SUPPORT_TEST_SUPPORT_H_
