// Runs a command and reports its peak resident memory as the kernel counts
// it.  A child holds the resident pages of its parent until it execs, and
// the kernel's peak includes them, so a command started straight from a
// large parent (bench/compare's Python, which may hold a whole field) shows
// the parent's size; started from this small program it shows its own.
//
//   peak_memory COMMAND [ARGUMENT...]
//
// The command keeps its standard streams.  Afterwards the last two lines
// on standard error are "peak_anon_kib N", the largest private (anonymous)
// resident memory seen while polling the command every millisecond, and
// "peak_kib N", the peak resident set, which also counts the file pages a
// mapping of the input brings in.  The exit status is the command's, or
// 128 plus the number of the signal that ended it.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The RssAnon line of /proc/PID/status, in KiB, or -1 once it is gone.
long anonymous_kib(pid_t child) {
  std::string name = "/proc/" + std::to_string(child) + "/status";
  std::FILE* status = std::fopen(name.c_str(), "r");
  if (status == nullptr)
    return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "RssAnon:", 8) == 0) {
      kib = std::strtol(line + 8, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: peak_memory COMMAND [ARGUMENT...]\n");
    return 2;
  }
  pid_t child = ::fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    ::execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    ::_exit(127);
  }
  int status = 0;

  struct rusage usage {};

  long peak_anonymous = 0;
  for (;;) {
    pid_t done = ::wait4(child, &status, WNOHANG, &usage);
    if (done == child)
      break;
    if (done < 0 && errno != EINTR) {
      std::perror("wait4");
      return 1;
    }
    long kib = anonymous_kib(child);
    peak_anonymous = kib > peak_anonymous ? kib : peak_anonymous;
    struct timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  std::fprintf(stderr, "peak_anon_kib %ld\n", peak_anonymous);
  std::fprintf(stderr, "peak_kib %ld\n", usage.ru_maxrss);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
