#include "output_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_services.h"
#include "platform/temporary_files.h"

namespace {

constexpr std::size_t kBufferBytes = 1 << 20;

// Symbolic links can form loops; the kernel gives up after 40 as well.
constexpr int kMostLinks = 40;

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links to the name they end at, which may not exist yet
// (a dangling link names the file to create).  False with errno set.
bool follow_links(std::string* path) {
  for (int hops = 0; hops <= kMostLinks; ++hops) {
    struct stat status {};

    if (::lstat(path->c_str(), &status) != 0)
      return errno == ENOENT;
    if (!S_ISLNK(status.st_mode))
      return true;
    std::vector<char> link(static_cast<std::size_t>(status.st_size) + 256);
    ssize_t length = ::readlink(path->c_str(), link.data(), link.size());
    if (length < 0)
      return false;
    std::string destination(link.data(), static_cast<std::size_t>(length));
    if (destination.empty() || destination.front() != '/')
      destination = directory_of(*path) + "/" + destination;
    *path = destination;
  }
  errno = ELOOP;
  return false;
}

// The process's umask, from /proc where Linux gives it (4.7 and later):
// setting the mask to learn it would, for that moment, let every file that
// another thread creates (the caller's own, in the Python module) go
// without it.  Elsewhere it is set and put back at once.
mode_t current_umask() {
  // Read past the file services: this is no file of the user's, and a
  // fault planned for the output's calls is not meant for it.
  int status = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (status >= 0) {
    char text[4096];
    ssize_t got = -1;
    do {
      got = ::read(status, text, sizeof text - 1);
    } while (got < 0 && errno == EINTR);
    ::close(status);
    if (got > 0) {
      text[got] = '\0';
      if (const char* line = std::strstr(text, "\nUmask:\t")) {
        char* end = nullptr;
        unsigned long mask = std::strtoul(line + 8, &end, 8);
        if (end != line + 8 && *end == '\n' && mask <= 0777)
          return static_cast<mode_t>(mask);
      }
    }
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

mode_t mode_for_new_files() { return 0666 & ~current_umask(); }

}  // namespace

OutputTarget::~OutputTarget() { abandon(); }

bool OutputTarget::fail(const char* what) {
  if (!failed_) {
    failure_.error = errno;
    failure_.what = what != nullptr ? what : std::strerror(errno);
    if (print_failures_)
      std::fprintf(stderr, "pointfield: %s: %s\n", shown_.c_str(),
                   failure_.what.c_str());
  }
  failed_ = true;
  return false;
}

bool OutputTarget::open(const char* name, bool hold_until_done) {
  shown_ = std::strcmp(name, "-") == 0 ? "standard output" : name;
  written_ = 0;
  buffer_.reserve(kBufferBytes);
  if (std::strcmp(name, "-") == 0) {
    kind_ = Kind::kStandardOutput;
    final_descriptor_ = 1;
  } else {
    target_ = name;
    if (!follow_links(&target_))
      return fail(nullptr);

    struct stat status {};

    bool exists = ::stat(target_.c_str(), &status) == 0;
    if (!exists && errno != ENOENT)
      return fail(nullptr);
    if (!exists || S_ISREG(status.st_mode)) {
      kind_ = Kind::kReplace;
      // The replacement keeps the permissions (and, where allowed, the
      // owner) of the file it replaces, but never its set-user-ID,
      // set-group-ID or sticky bit: a privilege granted to the old
      // contents is not handed to new ones.  A short name of its own, so
      // that a target whose name is near the directory's limit still gets
      // a temporary file.
      mode_t mode = exists ? status.st_mode & 0777 : mode_for_new_files();
      temporary_ = directory_of(target_) + "/.pointfield-XXXXXX";
      descriptor_ = create_temporary(&temporary_, mode);
      if (descriptor_ < 0) {
        temporary_.clear();
        return fail(nullptr);
      }
      if (exists && ::fchown(descriptor_, status.st_uid, status.st_gid) != 0) {
        // Only root may give a file away; the caller's own file stays his.
      }
      return true;
    }
    if (S_ISDIR(status.st_mode)) {
      errno = EISDIR;
      return fail(nullptr);
    }
    kind_ = Kind::kWriteThrough;
    // Non-blocking only for the open: a FIFO that nobody reads is an error
    // at once instead of a wait without end.
    final_descriptor_ =
        ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (final_descriptor_ < 0)
      return fail(errno == ENXIO && S_ISFIFO(status.st_mode)
                      ? "a FIFO with no reader"
                      : nullptr);
    int flags = ::fcntl(final_descriptor_, F_GETFL);
    if (flags < 0 ||
        ::fcntl(final_descriptor_, F_SETFL, flags & ~O_NONBLOCK) != 0)
      return fail(nullptr);
  }
  if (!hold_until_done) {
    descriptor_ = final_descriptor_;
    return true;
  }
  descriptor_ = open_scratch_file();
  if (descriptor_ < 0)
    return fail(nullptr);
  return true;
}

bool OutputTarget::send(const char* bytes, std::size_t size) {
  if (!write_fully(descriptor_, bytes, size))
    return fail(nullptr);
  // A replacement's bytes start on their way to the disk as soon as they
  // are written, so that the sync before the rename waits only for the
  // last of them.
  if (kind_ == Kind::kReplace && size > 0 &&
      !start_writeback(descriptor_, written_, static_cast<long long>(size)))
    return fail(nullptr);
  written_ += static_cast<long long>(size);
  return true;
}

bool OutputTarget::flush_buffer() {
  if (failed_ || !send(buffer_.data(), buffer_.size()))
    return false;
  buffer_.clear();
  return true;
}

bool OutputTarget::write(const void* data, std::size_t size) {
  if (failed_)
    return false;
  const char* bytes = static_cast<const char*>(data);
  if (buffer_.size() + size > kBufferBytes) {
    if (!flush_buffer())
      return false;
    if (size >= kBufferBytes)
      return send(bytes, size);
  }
  buffer_.insert(buffer_.end(), bytes, bytes + size);
  return true;
}

bool OutputTarget::copy_held_bytes() {
  if (::lseek(descriptor_, 0, SEEK_SET) != 0)
    return fail(nullptr);
  std::vector<char> chunk(kBufferBytes);
  for (;;) {
    long got = read_some(descriptor_, chunk.data(), chunk.size());
    if (got < 0)
      return fail(nullptr);
    if (got == 0)
      return true;
    if (!write_fully(final_descriptor_, chunk.data(),
                     static_cast<std::size_t>(got)))
      return fail(nullptr);
  }
}

bool OutputTarget::finish() {
  if (failed_ || kind_ == Kind::kNone || !flush_buffer())
    return false;
  bool held = descriptor_ != final_descriptor_ && kind_ != Kind::kReplace;
  if (held) {
    if (!copy_held_bytes())
      return false;
    ::close(descriptor_);
    descriptor_ = final_descriptor_;
  }
  int descriptor = descriptor_;
  descriptor_ = -1;
  final_descriptor_ = -1;
  if (kind_ == Kind::kStandardOutput) {
    kind_ = Kind::kNone;  // standard output stays open for the program
    return true;
  }
  if (kind_ == Kind::kReplace) {
    bool renamed = false;
    if (!replace_with_temporary(descriptor, temporary_, target_, &renamed)) {
      if (!renamed)
        return fail(nullptr);
      // The new contents are in place, but a crash could still undo the
      // rename: the output is not known to be written.
      temporary_.clear();
      kind_ = Kind::kNone;
      return fail((std::string("written, but its directory could not be "
                               "synced: ") +
                   std::strerror(errno))
                      .c_str());
    }
    temporary_.clear();
  } else if (::close(descriptor) != 0) {
    return fail(nullptr);
  }
  kind_ = Kind::kNone;
  return true;
}

void OutputTarget::abandon() {
  if (descriptor_ >= 0 && descriptor_ != 1)
    ::close(descriptor_);
  if (final_descriptor_ >= 0 && final_descriptor_ != 1 &&
      final_descriptor_ != descriptor_)
    ::close(final_descriptor_);
  descriptor_ = -1;
  final_descriptor_ = -1;
  if (!temporary_.empty())
    remove_temporary(temporary_);
  temporary_.clear();
  kind_ = Kind::kNone;
}
