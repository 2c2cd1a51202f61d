/*
 * Both readers share one loop that appends 64 KiB chunks to the caller's string until read returns
 * 0. Both writers go through write_fully; replacing a file wraps it in a temporary and a rename.
 * Cleanup runs under a KeptErrno, so the caller sees the errno of the step that failed.
 */
#include "point_field/whole_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/file_services.h"

namespace {

// Closes or removes without letting the cleanup's errno hide the fault's.
class KeptErrno {
 public:
  KeptErrno() : saved_(errno) {}

  KeptErrno(const KeptErrno&) = delete;
  KeptErrno& operator=(const KeptErrno&) = delete;

  ~KeptErrno() { errno = saved_; }

 private:
  int saved_;
};

}  // namespace

bool read_to_end(int descriptor, std::string* bytes) {
  char chunk[1 << 16];
  for (;;) {
    ssize_t got = ::read(descriptor, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return false;
    if (got == 0)
      return true;
    // A short read appends just what arrived; if a later read fails, these bytes stay in |bytes|.
    bytes->append(chunk, static_cast<std::size_t>(got));
  }
}

bool read_whole_file(const char* name, std::string* bytes) {
  UniqueDescriptor file(::open(name, O_RDONLY | O_CLOEXEC));
  if (!file.valid())
    return false;
  bool read = read_to_end(file.get(), bytes);
  KeptErrno kept;
  file.close();
  return read;
}

bool write_all(int descriptor, const void* data, std::size_t size) {
  return write_fully(descriptor, data, size);
}

bool write_file_in_place(const char* name, const std::string& bytes) {
  std::string temporary = std::string(name) + ".tmp-XXXXXX";
  UniqueDescriptor file(::mkstemp(temporary.data()));
  // Each step needs the one before: a close that reports a late write error stops the rename,
  // leaving |name| as it was.
  bool written = file.valid() &&
                 write_fully(file.get(), bytes.data(), bytes.size()) &&
                 file.close() && std::rename(temporary.c_str(), name) == 0;
  if (!written) {
    KeptErrno kept;
    ::unlink(temporary.c_str());
    file.close();
  }
  return written;
}
