/*
 * Provides the tests' plumbing: files of encoded points, child processes with their output
 * captured in files, and waits with a deadline. run_program joins the process helpers:
 * spawn_in_directory starts the child in its own group, wait_for_child reaps it or kills that
 * group, and then the two output files are read and removed. FifoReader does similar work with a
 * thread, which hands its text over through an atomic flag. Setup steps in functions that return
 * nothing report through gtest assertions, which end only the function they stand in.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/worker_threads.h"
#include "point_field/point_field.h"

extern char** environ;

void rewrite_in_place_keeping_modification_time(
    const std::filesystem::path& file,
    const std::vector<unsigned char>& bytes) {
  struct stat before {};

  ASSERT_EQ(0, ::stat(file.c_str(), &before));
  // The file is opened below without truncation, so shorter bytes would leave the old tail in
  // place and longer ones would make it grow.
  ASSERT_EQ(static_cast<std::size_t>(before.st_size), bytes.size());
  int descriptor = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
            ::pwrite(descriptor, bytes.data(), bytes.size(), 0));
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(2);

  struct stat after {};

  // A rewrite soon after the last change can be stamped with the same coarse clock tick as before.
  // Each futimens stamps the change time anew while putting the old access and modification times
  // back, so repeating it moves the change time on as soon as the clock ticks.
  do {
    ASSERT_EQ(0, ::futimens(descriptor, times));
    ASSERT_EQ(0, ::fstat(descriptor, &after));
    if (after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
      break;
    ::usleep(1000);
  } while (std::chrono::steady_clock::now() < give_up);
  ::close(descriptor);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "velmarit-test-XXXXXX")
          .string();
  // mkdtemp writes the chosen name over the X characters, so it needs the string's own buffer, and
  // path is taken from the result.
  char* made = ::mkdtemp(pattern.data());
  if (made == nullptr)
    std::abort();
  path = made;
}

ScratchDirectory::~ScratchDirectory() {
  // The overload with an error code reports a failed removal there instead of throwing, which
  // would end the program from a destructor.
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

void write_sparse_field(const std::filesystem::path& file, std::uint64_t bytes,
                        const std::vector<PlacedPoint>& placed) {
  // resize_file needs an existing file; growing it from empty is what leaves the holes.
  write_bytes(file, {});
  std::filesystem::resize_file(file, bytes);
  // Opened for reading as well, because a stream opened with out alone would truncate the file to
  // nothing.
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  for (const PlacedPoint& at : placed) {
    const std::vector<unsigned char> record = encode_points({at.point});
    out.seekp(static_cast<std::streamoff>(at.record * kRecordBytes));
    out.write(reinterpret_cast<const char*>(record.data()),
              static_cast<std::streamsize>(record.size()));
  }
  // A failed seek or write leaves the stream in a failed state, so this one check covers the whole
  // loop.
  ASSERT_TRUE(out.flush()) << file;
}

std::uint64_t bits_of(double value) {
  // Comparing bits tells -0 from +0 and lets a NaN equal itself, which == on doubles does not.
  return std::bit_cast<std::uint64_t>(value);
}

FixedWorkerCount::FixedWorkerCount(unsigned count) {
  set_worker_thread_count(count);
}

// Zero is set whatever the count was before, so an inner object's end also drops the count of an
// outer one.
FixedWorkerCount::~FixedWorkerCount() { set_worker_thread_count(0); }

std::string capture_stdout(const std::function<void()>& action) {
  // Text still buffered from before would otherwise be written during the capture and be taken for
  // the action's.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  action();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

bool wait_for_child(pid_t child, int* status, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  // Short pauses first, as most programs end within milliseconds; longer
  // ones later, so that a slow program costs little checking.
  std::chrono::milliseconds pause{1};
  for (;;) {
    pid_t got = ::waitpid(child, status, WNOHANG);
    if (got == child)
      return true;
    // A result of 0 means the child still runs, and an interrupted call is simply tried again; any
    // other error, such as no such child, would not pass by waiting.
    if (got < 0 && errno != EINTR) {
      ADD_FAILURE() << "waitpid " << child << ": " << std::strerror(errno);
      return false;
    }
    Clock::time_point now = Clock::now();
    if (now >= deadline)
      break;
    // The pause is cut to the time left, so a last check falls at the deadline. With a limit of
    // 200 ms the pauses are 1, 2, 4, 8, 16, 32, 50, 50 and then 37 ms.
    std::this_thread::sleep_for(
        std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
  // A group of that number exists only if the child leads it.
  ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
  ::waitpid(child, status, 0);  // SIGKILL cannot be caught or ignored
  ADD_FAILURE() << "process " << child << " still running after "
                << limit.count() << " ms: killed";
  return false;
}

pid_t spawn_in_directory(const std::string& program,
                         const std::vector<std::string>& arguments,
                         const std::filesystem::path& directory,
                         bool own_group) {
  std::string out_path = (directory / ".stdout").string();
  std::string err_path = (directory / ".stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The child carries out these actions in the order they were added. With the change of directory
  // last, a relative directory in the output paths is still resolved from the caller's own.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a group numbered as the child's own pid, which is what lets wait_for_child
    // signal the whole group through -child.
    posix_spawnattr_setpgroup(&attributes, 0);
  }

  // The array only borrows the strings' buffers, so program and arguments must stay unchanged
  // until posix_spawn returns.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = -1;
  int spawned = posix_spawn(&child, program.c_str(), &actions, &attributes,
                            argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns an error number rather than setting errno, and child has no meaning after
  // a failure.
  return spawned == 0 ? child : -1;
}

ProgramRun run_program(const std::string& program,
                       const std::vector<std::string>& arguments,
                       const std::filesystem::path& directory,
                       std::chrono::milliseconds limit) {
  ProgramRun run;
  const std::string out_path = (directory / ".stdout").string();
  const std::string err_path = (directory / ".stderr").string();
  // A group of its own, so that a program killed for taking too long takes
  // the processes it started with it.
  const pid_t child = spawn_in_directory(program, arguments, directory,
                                         /*own_group=*/true);
  if (child < 0)
    return run;
  int status = 0;
  // After a timeout or a death by signal exit_status keeps its -1, yet the output written up to
  // then is still collected below.
  if (wait_for_child(child, &status, limit) && WIFEXITED(status))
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

FifoReader::FifoReader(std::filesystem::path fifo) : fifo_(std::move(fifo)) {
  // Started in the body, when every member the thread uses has been constructed.
  thread_ = std::thread([this] {
    int end = ::open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);
    if (end >= 0) {
      char buffer[4096];
      for (;;) {
        ssize_t got = ::read(end, buffer, sizeof buffer);
        // A read of 0 bytes comes once all writers have closed; an interrupted read is repeated.
        if (got > 0)
          received_.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
          break;
      }
      ::close(end);
    }
    // Release: finish() reads received_ after it has seen this.
    done_.store(true, std::memory_order_release);
  });
}

FifoReader::~FifoReader() {
  if (thread_.joinable())
    finish();
}

std::string FifoReader::finish() {
  // After the first call the thread is joined, so later calls return the same text at once.
  if (!thread_.joinable())
    return received_;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kWaitLimit;
  // A reader still waiting in its open is released by any writer: one of
  // our own, opened and closed at once, gives it an end of file.  Opened
  // without blocking, that end fails while no reader is there (not yet, or
  // not any more), so it is tried until the reader is done.  Acquire: pairs
  // with the thread's release of received_.
  while (!done_.load(std::memory_order_acquire)) {
    if (Clock::now() >= deadline) {
      // A thread that cannot be joined cannot be left behind either: end
      // the test program with the reason.
      std::fprintf(stderr, "FifoReader: %s: still reading after %lld s\n",
                   fifo_.c_str(), static_cast<long long>(kWaitLimit.count()));
      std::abort();
    }
    // Opening this end beside a real writer does no harm: it sends nothing, and the end of file
    // still waits for the last writer to close.
    int end = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (end >= 0)
      ::close(end);
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  thread_.join();
  return received_;
}
