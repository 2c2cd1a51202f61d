// For fuzz targets: standard output goes to an anonymous in-memory file for
// the whole process, so that each input's report can be read back and
// compared without a pipe or a disk.  Each capture writes the file again
// from its start and reads back what it wrote; the file is never cut
// short, since freeing and refaulting its pages costs more than a report.

#ifndef VELMARIT_TESTS_FUZZ_CONSOLE_CAPTURE_H_
#define VELMARIT_TESTS_FUZZ_CONSOLE_CAPTURE_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

// Everything |action| printed on standard output.
inline std::string captured_stdout(const std::function<void()>& action) {
  static const int kConsole = [] {
    int file = ::memfd_create("console", 0);
    if (file < 0 || ::dup2(file, STDOUT_FILENO) < 0)
      std::abort();
    return file;
  }();
  std::fflush(stdout);
  if (::lseek(kConsole, 0, SEEK_SET) != 0)
    std::abort();
  action();
  std::fflush(stdout);
  const off_t end = ::lseek(kConsole, 0, SEEK_CUR);
  if (end < 0)
    std::abort();
  std::string text(static_cast<std::size_t>(end), '\0');
  if (!text.empty() && ::pread(kConsole, text.data(), text.size(), 0) !=
                           static_cast<ssize_t>(text.size()))
    std::abort();
  return text;
}

#endif  // VELMARIT_TESTS_FUZZ_CONSOLE_CAPTURE_H_
