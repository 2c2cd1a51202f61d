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
  std::string out_path = (directory / ".stdout").string();
  std::string err_path = (directory / ".stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(),
                  environ) == 0)
    pid_ = child;
  posix_spawn_file_actions_destroy(&actions);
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
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
