/*
 * Wraps the POSIX file calls that the rest of the program needs: opening, whole reads and writes,
 * mapping and identity checks. Most system calls go through a system_ function, which first asks
 * next_call whether a planned fault applies and then makes the real call or reports EIO. The
 * functions above that layer resume short transfers and retry interrupted ones, and they hold
 * descriptors in UniqueDescriptor so that early returns close them. The plan and its log are
 * shared by the whole process.
 */
#include "platform/file_services.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

// The planned fault and the log of calls.  Runs that are not under test
// pay one relaxed load per call.
std::atomic<bool> injecting{false};
// Guards the position, the fault and the log below; the flag above is atomic so that it can be
// tested without this lock.
std::mutex plan_mutex;
long planned_position = -1;
FileFault planned_fault = FileFault::kNone;
std::vector<std::string> calls_made;

// Logs the call and says which fault, if any, it meets.
FileFault next_call(const char* name) {
  if (!injecting.load(std::memory_order_relaxed))
    return FileFault::kNone;
  std::lock_guard<std::mutex> lock(plan_mutex);
  // The log's length before the append is the call's zero-based position, so a plan for position 2
  // hits the third call, and -1 hits none.
  auto position = static_cast<long>(calls_made.size());
  calls_made.emplace_back(name);
  return position == planned_position ? planned_fault : FileFault::kNone;
}

// EIO rather than EINTR matters here: the retry loops below would take EINTR as a reason to call
// again.
int fail_with_io_error() {
  errno = EIO;
  return -1;
}

int system_open(const char* name, int flags, mode_t mode = 0) {
  if (next_call("open") == FileFault::kFail)
    return fail_with_io_error();
  return ::open(name, flags, mode);
}

int system_fstat(int descriptor, struct stat* status) {
  if (next_call("fstat") == FileFault::kFail)
    return fail_with_io_error();
  return ::fstat(descriptor, status);
}

int system_stat(const char* name, struct stat* status) {
  if (next_call("stat") == FileFault::kFail)
    return fail_with_io_error();
  return ::stat(name, status);
}

int system_fcntl(int descriptor, int command, int argument = 0) {
  if (next_call("fcntl") == FileFault::kFail)
    return fail_with_io_error();
  return ::fcntl(descriptor, command, argument);
}

// Rounds down, so 5 becomes 2. Callers pass sizes of at least 2, which keeps the result above
// zero; a read of zero bytes would look like the end of the file.
std::size_t shortened(std::size_t size) { return size / 2; }

ssize_t system_pread(int descriptor, void* buffer, std::size_t size,
                     off_t offset) {
  // Logged under the same name as system_read, so the log does not tell positioned reads from
  // sequential ones.
  FileFault fault = next_call("read");
  if (fault == FileFault::kFail)
    return fail_with_io_error();
  if (fault == FileFault::kShortCount && size >= 2)
    size = shortened(size);
  return ::pread(descriptor, buffer, size, offset);
}

ssize_t system_read(int descriptor, void* buffer, std::size_t size) {
  FileFault fault = next_call("read");
  if (fault == FileFault::kFail)
    return fail_with_io_error();
  if (fault == FileFault::kShortCount && size >= 2)
    size = shortened(size);
  return ::read(descriptor, buffer, size);
}

ssize_t system_write(int descriptor, const void* buffer, std::size_t size) {
  FileFault fault = next_call("write");
  if (fault == FileFault::kFail)
    return fail_with_io_error();
  if (fault == FileFault::kShortCount && size >= 2)
    size = shortened(size);
  return ::write(descriptor, buffer, size);
}

void* system_mmap(std::size_t size, int descriptor, off_t offset) {
  if (next_call("mmap") == FileFault::kFail) {
    errno = EIO;
    return MAP_FAILED;
  }
  return ::mmap(nullptr, size, PROT_READ, MAP_SHARED, descriptor, offset);
}

int system_munmap(void* address, std::size_t size) {
  if (next_call("munmap") == FileFault::kFail) {
    // The pages go either way; only the report differs.
    ::munmap(address, size);
    return fail_with_io_error();
  }
  return ::munmap(address, size);
}

int system_close(int descriptor) {
  if (next_call("close") == FileFault::kFail) {
    // The descriptor is gone either way, as after a real failed close.
    ::close(descriptor);
    return fail_with_io_error();
  }
  return ::close(descriptor);
}

// Both opens are non-blocking only so that a FIFO at the other end cannot
// hold them up.  Once the file is known its descriptor blocks again: a
// filesystem that honours the flag on a regular file may answer a read or
// a write with EAGAIN, which every caller would take for a failure.
bool clear_nonblocking(int descriptor) {
  // Fetches the current flags first so that clearing one keeps the others. With a plan active,
  // this takes two positions in the log.
  int flags = system_fcntl(descriptor, F_GETFL);
  return flags >= 0 &&
         system_fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

UniqueDescriptor::~UniqueDescriptor() { close(); }

bool UniqueDescriptor::close() {
  if (descriptor_ < 0)
    return true;
  int result = system_close(descriptor_);
  // Cleared whatever the result, so a later close or the destructor cannot close a number that the
  // system has since given to another file.
  descriptor_ = -1;
  return result == 0;
}

int open_regular_file_for_reading(const char* name) {
  UniqueDescriptor file(system_open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid())
    return -1;

  struct stat status {};

  // The checks run in this order so that blocking mode returns only once the file is known to be
  // regular.
  if (system_fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      !clear_nonblocking(file.get()))
    return -1;
  return file.release();
}

bool query_file_state(int descriptor, FileState* state) {
  struct stat status {};

  // On failure the caller's state is left untouched.
  if (system_fstat(descriptor, &status) != 0)
    return false;
  state->size = static_cast<long long>(status.st_size);
  state->modified_seconds = static_cast<long long>(status.st_mtim.tv_sec);
  state->modified_nanoseconds = static_cast<long>(status.st_mtim.tv_nsec);
  state->changed_seconds = static_cast<long long>(status.st_ctim.tv_sec);
  state->changed_nanoseconds = static_cast<long>(status.st_ctim.tv_nsec);
  state->device = static_cast<unsigned long long>(status.st_dev);
  state->inode = static_cast<unsigned long long>(status.st_ino);
  return true;
}

// A file created here is readable and writable by its owner at most. An existing regular file is
// emptied by the open itself, so it stays empty even if clearing the flag then fails.
int create_output_file(const char* name) {
  // Non-blocking, so that a pipe nobody reads fails (ENXIO) instead of
  // waiting; O_TRUNC touches regular files only.
  UniqueDescriptor file(system_open(
      name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!file.valid() || !clear_nonblocking(file.get()))
    return -1;
  return file.release();
}

bool names_one_file(const char* first, const char* second) {
  struct stat first_status {};

  struct stat second_status {};

  // stat follows symbolic links, and device and inode together identify a file. If either name
  // cannot be examined, as with an output not yet created, the answer is false.
  return system_stat(first, &first_status) == 0 &&
         system_stat(second, &second_status) == 0 &&
         first_status.st_dev == second_status.st_dev &&
         first_status.st_ino == second_status.st_ino;
}

bool read_fully_at(int descriptor, void* buffer, std::size_t size,
                   long long offset) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t got =
        system_pread(descriptor, bytes + done, size - done,
                     static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR)
      continue;
    // Zero means the file ended early. With 10 bytes left and 16 wanted, the first read gives 10,
    // the next gives 0 and the call fails, leaving those 10 in the buffer.
    if (got <= 0)
      return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The offset must be a multiple of the page size, and a size of zero fails. MAP_FAILED is not a
// null pointer, so it is translated for callers.
const unsigned char* map_for_reading(int descriptor, std::size_t size,
                                     long long offset) {
  void* mapping = system_mmap(size, descriptor, static_cast<off_t>(offset));
  return mapping == MAP_FAILED ? nullptr
                               : static_cast<const unsigned char*>(mapping);
}

// Only a hint: the result is ignored, and the call bypasses next_call, so it takes no position in
// a fault plan.
void advise_reading_soon(int descriptor, long long offset, long long bytes) {
  ::posix_fadvise(descriptor, static_cast<off_t>(offset),
                  static_cast<off_t>(bytes), POSIX_FADV_WILLNEED);
}

bool unmap(const unsigned char* mapping, std::size_t size) {
  // munmap takes a plain pointer; the pages were mapped read-only.
  return system_munmap(const_cast<unsigned char*>(mapping), size) == 0;
}

std::size_t mapping_granularity() {
  // Computed on the first call and then reused; initialisation of a local static is thread-safe.
  static const std::size_t page = [] {
    long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
  }();
  return page;
}

bool write_fully(int descriptor, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t put = system_write(descriptor, bytes + done, size - done);
    if (put < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    // A zero count sets no errno and would keep the loop spinning, so it becomes a failure with an
    // error code of its own.
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Returns after one successful read, which may be shorter than size; 0 means end of file and -1 an
// error other than an interruption.
long read_some(int descriptor, void* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = system_read(descriptor, buffer, size);
    if (got >= 0 || errno != EINTR)
      return static_cast<long>(got);
  }
}

bool read_small_text_file(const char* name, std::string* text,
                          std::size_t limit) {
  UniqueDescriptor file(open_regular_file_for_reading(name));
  if (!file.valid())
    return false;
  // Cleared only after the open succeeds, so a failed open keeps the old text, while a failed read
  // leaves what had arrived.
  text->clear();
  char chunk[512];
  // The limit is tested between chunks, so the text can overshoot it: with a limit of 600, two
  // full chunks give 1024 bytes, which are cut to 600 below.
  while (text->size() < limit) {
    ssize_t got = system_read(file.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return false;
    if (got == 0)
      break;
    text->append(chunk, static_cast<std::size_t>(got));
  }
  if (text->size() > limit)
    text->resize(limit);
  return true;
}

void plan_file_fault(long position, FileFault fault) {
  std::lock_guard<std::mutex> lock(plan_mutex);
  planned_position = position;
  planned_fault = fault;
  calls_made.clear();
  // Set while the lock is held, so a call that sees the flag must wait for the lock and then finds
  // the complete plan.
  injecting.store(true, std::memory_order_relaxed);
}

void end_file_fault_plan() {
  std::lock_guard<std::mutex> lock(plan_mutex);
  injecting.store(false, std::memory_order_relaxed);
  planned_position = -1;
  planned_fault = FileFault::kNone;
  // The log goes with the plan, so file_calls_made has to be called before this.
  calls_made.clear();
}

FileFault next_file_call(const char* name) { return next_call(name); }

std::vector<std::string> file_calls_made() {
  std::lock_guard<std::mutex> lock(plan_mutex);
  // Copied under the lock, so calls logged later do not change the caller's list.
  return calls_made;
}
