// The floor every implementation pays: map the file and add up all its
// doubles with every core.  Prints the sum so that nothing is optimised
// away.
//
//   floor_pass INPUT

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/worker_threads.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor_pass INPUT\n");
    return 2;
  }
  int descriptor = ::open(argv[1], O_RDONLY);

  struct stat status {};

  if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  // The division rounds down, so up to seven bytes after the last whole double are not added.
  const std::size_t count = size / sizeof(double);
  // An empty file stops here: mmap refuses a length of zero.
  void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
  if (mapping == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  const auto* values = static_cast<const double*>(mapping);
  unsigned workers = worker_thread_count();
  // Workers write eight doubles (64 bytes) apart, so no two of them store into the same 64-byte
  // cache line.
  std::vector<double> sums(workers * 8, 0.0);
  run_on_workers(workers, [&](unsigned worker) {
    std::size_t begin = count / workers * worker;
    // The last worker also takes the remainder: 10 values over 4 workers give 0-2, 2-4, 4-6 and
    // 6-10.
    std::size_t end =
        worker + 1 == workers ? count : count / workers * (worker + 1);
    // Four separate sums keep each addition from waiting for the one before. They also change the
    // order of adding, so the last digits can differ from a plain loop's.
    double lanes[4] = {0, 0, 0, 0};
    std::size_t i = begin;
    for (; i + 4 <= end; i += 4) {
      for (std::size_t lane = 0; lane < 4; ++lane)
        lanes[lane] += values[i + lane];
    }
    for (; i < end; ++i)
      lanes[0] += values[i];
    sums[worker * 8] = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  });
  double total = 0;
  for (unsigned worker = 0; worker < workers; ++worker)
    total += sums[worker * 8];
  std::printf("%.17g\n", total);
  return 0;
}
