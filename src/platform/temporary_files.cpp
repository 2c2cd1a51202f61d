#include "platform/temporary_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_services.h"
#include "platform/interrupt_cleanup.h"

namespace {

int fail_with_io_error() {
  errno = EIO;
  return -1;
}

int system_open(const char* name, int flags, mode_t mode) {
  if (next_file_call("open") == FileFault::kFail)
    return fail_with_io_error();
  return ::open(name, flags, mode);
}

int system_mkostemp(char* pattern) {
  if (next_file_call("open") == FileFault::kFail)
    return fail_with_io_error();
  return ::mkostemp(pattern, O_CLOEXEC);
}

int system_fchmod(int descriptor, mode_t mode) {
  if (next_file_call("fchmod") == FileFault::kFail)
    return fail_with_io_error();
  return ::fchmod(descriptor, mode);
}

int system_fsync(int descriptor) {
  if (next_file_call("fsync") == FileFault::kFail)
    return fail_with_io_error();
  return ::fsync(descriptor);
}

int system_rename(const char* from, const char* to) {
  if (next_file_call("rename") == FileFault::kFail)
    return fail_with_io_error();
  return ::rename(from, to);
}

int system_unlink(const char* name) {
  if (next_file_call("unlink") == FileFault::kFail)
    return fail_with_io_error();
  return ::unlink(name);
}

int system_sync_file_range(int descriptor, long long offset, long long bytes) {
  if (next_file_call("sync_file_range") == FileFault::kFail)
    return fail_with_io_error();
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
  return ::sync_file_range(descriptor, static_cast<off_t>(offset),
                           static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
#else
  static_cast<void>(descriptor);
  static_cast<void>(offset);
  static_cast<void>(bytes);
  return 0;
#endif
}

// A pipe, a FIFO or a file system without syncs has nothing to make
// durable; every other failure is a write that may not have happened.
bool sync_descriptor(int descriptor) {
  return system_fsync(descriptor) == 0 || errno == EINVAL || errno == EROFS;
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool sync_directory(const std::string& directory) {
  UniqueDescriptor opened(
      system_open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  // A directory that may be written but not read cannot be synced by its
  // writer: the rename stands as the file system keeps it.
  if (!opened.valid())
    return errno == EACCES;
  if (!sync_descriptor(opened.get()))
    return false;
  return opened.close();
}

}  // namespace

int open_scratch_file() {
  const char* variable = ::getenv("TMPDIR");
  std::string directory =
      variable != nullptr && *variable != '\0' ? variable : "/tmp";
  int descriptor =
      system_open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (descriptor >= 0 ||
      (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
    return descriptor;
  // A file system (or kernel) without nameless files: a name for as short
  // a time as can be, and the clean-up waits until it is gone again.
  InterruptsDeferred deferred;
  std::string pattern = directory + "/pointfield-XXXXXX";
  descriptor = system_mkostemp(pattern.data());
  if (descriptor >= 0 && system_unlink(pattern.c_str()) != 0) {
    int error = errno;
    ::unlink(pattern.c_str());
    ::close(descriptor);
    errno = error;
    return -1;
  }
  return descriptor;
}

int create_temporary(std::string* pattern, unsigned mode) {
  InterruptsDeferred deferred;
  int descriptor = system_mkostemp(pattern->data());
  if (descriptor < 0)
    return -1;
  try {
    remember_temporary_file(*pattern);
  } catch (...) {
    ::unlink(pattern->c_str());
    ::close(descriptor);
    throw;
  }
  if (system_fchmod(descriptor, static_cast<mode_t>(mode)) != 0) {
    int error = errno;
    ::close(descriptor);
    remove_temporary(*pattern);
    errno = error;
    return -1;
  }
  return descriptor;
}

bool replace_with_temporary(int descriptor, const std::string& temporary,
                            const std::string& target, bool* renamed) {
  *renamed = false;
  UniqueDescriptor file(descriptor);
  if (!sync_descriptor(file.get()) || !file.close())
    return false;
  {
    InterruptsDeferred deferred;
    if (system_rename(temporary.c_str(), target.c_str()) != 0)
      return false;
    forget_temporary_file(temporary);
  }
  *renamed = true;
  return sync_directory(directory_of(target));
}

bool start_writeback(int descriptor, long long offset, long long bytes) {
  // A kernel without the call, or a descriptor without writeback (a pipe),
  // leaves everything to the sync, as a system without it does.
  return system_sync_file_range(descriptor, offset, bytes) == 0 ||
         errno == ENOSYS || errno == EINVAL || errno == ESPIPE ||
         errno == EOPNOTSUPP;
}

void remove_temporary(const std::string& temporary) {
  InterruptsDeferred deferred;
  // Called after a failure, whose errno the caller may still report.
  int error = errno;
  system_unlink(temporary.c_str());
  forget_temporary_file(temporary);
  errno = error;
}
