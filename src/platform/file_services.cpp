#include "platform/file_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

UniqueDescriptor::~UniqueDescriptor() { close(); }

bool UniqueDescriptor::close() {
  if (descriptor_ < 0)
    return true;
  int result = ::close(descriptor_);
  descriptor_ = -1;
  return result == 0;
}

int open_regular_file_for_reading(const char* name) {
  int descriptor = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0)
    return -1;

  struct stat status {};

  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

bool query_file_state(int descriptor, FileState* state) {
  struct stat status {};

  if (::fstat(descriptor, &status) != 0)
    return false;
  state->size = static_cast<long long>(status.st_size);
  state->modified_seconds = static_cast<long long>(status.st_mtim.tv_sec);
  state->modified_nanoseconds = static_cast<long>(status.st_mtim.tv_nsec);
  return true;
}

int create_output_file(const char* name) {
  return ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

bool read_fully_at(int descriptor, void* buffer, std::size_t size,
                   long offset) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t got =
        ::pread(descriptor, bytes + done, size - done,
                static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool write_fully(int descriptor, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t put = ::write(descriptor, bytes + done, size - done);
    if (put < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (put == 0)
      return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}
