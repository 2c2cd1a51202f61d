/*
 * Keeps one child process behind pid_, which is positive exactly while the child still has to be
 * reaped. The constructor sets it through spawn_in_directory, wait_for_end clears it, and the
 * destructor kills and reaps whatever is left.
 */
#include "support/started_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/test_support.h"

extern char** environ;

StartedProgram::StartedProgram(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& directory)
    : directory_(directory) {
  pid_ = spawn_in_directory(program, arguments, directory,
                            /*own_group=*/false);
}

StartedProgram::~StartedProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool StartedProgram::wait_for_end(double seconds, int* status) {
  if (pid_ <= 0)
    return false;
  bool ended = eventually(
      [&] { return ::waitpid(pid_, status, WNOHANG) == pid_; }, seconds);
  // waitpid has reaped the child, so its number may be given to another process; dropping it keeps
  // the destructor from killing that one. After a timeout pid_ stays set.
  if (ended)
    pid_ = -1;
  return ended;
}

std::string StartedProgram::stdout_text() const {
  auto bytes = read_bytes(directory_ / ".stdout");
  return std::string(bytes.begin(), bytes.end());
}

std::string StartedProgram::stderr_text() const {
  auto bytes = read_bytes(directory_ / ".stderr");
  return std::string(bytes.begin(), bytes.end());
}

bool eventually(const std::function<bool()>& condition, double seconds) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // Checked before the clock, so even zero seconds gives one try.
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
