// A program started without waiting for it, for tests that act on it while
// it runs (a signal sent mid-run), and waits that always end.

#ifndef VELMARIT_TESTS_SUPPORT_STARTED_PROGRAM_H_
#define VELMARIT_TESTS_SUPPORT_STARTED_PROGRAM_H_

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Runs |program| with |arguments| (argv[1] onwards) in |directory|, with
// standard input from /dev/null and standard output and error in the
// files .stdout and .stderr there.  A program still running when the
// object goes is killed and reaped.
class StartedProgram {
 public:
  StartedProgram(const std::string& program,
                 const std::vector<std::string>& arguments,
                 const std::filesystem::path& directory);
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  // -1 when it could not be started.
  pid_t pid() const { return pid_; }

  // Waits at most |seconds| for the program to end and gives its wait
  // status; false (and the program killed) when it had not ended by then.
  bool wait_for_end(double seconds, int* status);

  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path directory_;
};

// Checks |condition| every few milliseconds until it holds or |seconds|
// have passed; whether it held.
bool eventually(const std::function<bool()>& condition, double seconds);

#endif  // VELMARIT_TESTS_SUPPORT_STARTED_PROGRAM_H_
