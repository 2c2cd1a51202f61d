// Runs a command and reports its peak resident memory as the kernel counts
// it.  A child holds the resident pages of its parent until it execs, and
// the kernel's peak includes them, so a command started straight from a
// large parent (bench/compare's Python, which may hold a whole field) shows
// the parent's size; started from this small program it shows its own.
//
//   peak_memory COMMAND [ARGUMENT...]
//
// The command keeps its standard streams.  Afterwards the last line on
// standard error is "peak_kib N".  The exit status is the command's, or
// 128 plus the number of the signal that ended it.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 1;
    }
  }
  std::fprintf(stderr, "peak_kib %ld\n", usage.ru_maxrss);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
