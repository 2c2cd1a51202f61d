/*
 * Wraps the POSIX calls behind scratch files, whole writes and single reads, so that callers see
 * no interrupted calls and learn of a failure from errno.
 */
#include "descriptor_io.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

int open_scratch_file() {
  const char* directory = ::getenv("TMPDIR");
  std::string pattern =
      std::string(directory != nullptr && *directory != '\0' ? directory
                                                             : "/tmp") +
      "/pointfield-XXXXXX";
  int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
  // With its name gone at once, the file lives only through the descriptor, so even a killed
  // process leaves nothing behind.
  if (descriptor >= 0)
    ::unlink(pattern.c_str());
  return descriptor;
}

bool write_completely(int descriptor, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = ::write(descriptor, bytes, size);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      // A write that returns 0 sets no errno, and the caller would otherwise report a stale one.
      if (written == 0)
        errno = ENOSPC;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

long read_some(int descriptor, void* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(descriptor, buffer, size);
    if (got >= 0 || errno != EINTR)
      return static_cast<long>(got);
  }
}
