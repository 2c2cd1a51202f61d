#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/worker_threads.h"
#include "point_field/point_field.h"

extern char** environ;

ScratchDirectory::ScratchDirectory() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "velmarit-test-XXXXXX")
          .string();
  char* made = ::mkdtemp(pattern.data());
  if (made == nullptr)
    std::abort();
  path = made;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void write_bytes(const std::filesystem::path& file,
                 const std::vector<unsigned char>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> encode_points(const std::vector<Point>& points) {
  std::vector<unsigned char> bytes(points.size() * kRecordBytes);
  for (std::size_t i = 0; i < points.size(); ++i)
    encode_record(points[i], &bytes[i * kRecordBytes]);
  return bytes;
}

void write_points(const std::filesystem::path& file,
                  const std::vector<Point>& points) {
  write_bytes(file, encode_points(points));
}

std::uint64_t bits_of(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

FixedWorkerCount::FixedWorkerCount(unsigned count) {
  set_worker_thread_count(count);
}

FixedWorkerCount::~FixedWorkerCount() { set_worker_thread_count(0); }

std::string capture_stdout(const std::function<void()>& action) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  action();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

ProgramRun run_program(const std::string& program,
                       const std::vector<std::string>& arguments,
                       const std::filesystem::path& directory) {
  ProgramRun run;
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

  pid_t child = 0;
  int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr,
                            argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return run;
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status))
    run.exit_status = WEXITSTATUS(status);
  auto slurp = [](const std::string& path) {
    auto bytes = read_bytes(path);
    std::filesystem::remove(path);
    return std::string(bytes.begin(), bytes.end());
  };
  run.stdout_text = slurp(out_path);
  run.stderr_text = slurp(err_path);

  return run;
}
