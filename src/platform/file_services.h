// Low-level file services on descriptors, in the forms the loader and the
// transform run need: an owning descriptor, an input open that accepts
// regular files only, an output open that cannot hang, and reads and writes
// that move the whole count.
//
// Every system call these services make goes through one place, where a
// test can make the call at any position fail or deliver a short count
// (see FileFault below); that is how each fault of a run is reached.

#ifndef VELMARIT_PLATFORM_FILE_SERVICES_H_
#define VELMARIT_PLATFORM_FILE_SERVICES_H_

#include <cstddef>
#include <string>
#include <vector>

// Owns one open descriptor and closes it when it goes out of scope, unless
// close() was called first.  -1 means "no descriptor".
class UniqueDescriptor {
 public:
  UniqueDescriptor() = default;

  explicit UniqueDescriptor(int descriptor) : descriptor_(descriptor) {}

  UniqueDescriptor(const UniqueDescriptor&) = delete;
  UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;
  ~UniqueDescriptor();

  int get() const { return descriptor_; }

  bool valid() const { return descriptor_ >= 0; }

  // Hands the descriptor over to the caller, who closes it from then on.
  int release() {
    int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
  }

  // Closes now and reports whether the close succeeded; a close can be the
  // first place a delayed write error shows.
  bool close();

 private:
  int descriptor_ = -1;
};

// Opens |name| read-only.  Anything but a regular file (a directory, a
// pipe, a device) is refused like a missing file, and a pipe without a
// writer cannot block the open.  The descriptor returned reads blocking,
// as any regular file's; -1 when the open, the status or the change of
// the descriptor's flags failed.
int open_regular_file_for_reading(const char* name);

// What a file's status says about its contents: its size, the times of
// its last modification and of its last status change, and which file it
// is.  Two equal states mean that nothing was seen to change the file in
// between.  The change time is the one a writer cannot set back, so a file
// rewritten in place at the same size, its modification time restored, is
// still seen to differ.
struct FileState {
  long long size = -1;
  long long modified_seconds = 0;
  long modified_nanoseconds = 0;
  long long changed_seconds = 0;
  long changed_nanoseconds = 0;
  unsigned long long device = 0;
  unsigned long long inode = 0;

  bool operator==(const FileState&) const = default;
};

// The state of an open file.  Returns false when the system cannot tell.
bool query_file_state(int descriptor, FileState* state);

// Opens |name| write-only, created with mode 0600 when absent and truncated
// when it is a regular file; a device or a pipe is written through.  A pipe
// without a reader fails at once instead of waiting for one; writes to the
// descriptor returned block.  Returns the descriptor or -1.
int create_output_file(const char* name);

// True when both names exist and are one file (the same device and inode),
// however differently they name it.
bool names_one_file(const char* first, const char* second);

// Reads |size| bytes from |offset| on into |buffer|, in as many requests as
// the system needs, retrying interrupted reads.  Returns false when a read
// failed or the file ended first.
bool read_fully_at(int descriptor, void* buffer, std::size_t size,
                   long long offset);

// Maps |size| bytes (at least 1) of the file open on |descriptor|, from
// |offset| on, read-only.  |offset| must be a multiple of
// mapping_granularity().  Returns the first byte, or nullptr when the
// system refused.  Pages past the file's end, also when it is shortened
// later, raise SIGBUS when read (see mapping_faults.h).
const unsigned char* map_for_reading(int descriptor, std::size_t size,
                                     long long offset);

// Tells the system that |bytes| of the file open on |descriptor|, from
// |offset| on, will be read soon, so that it can start reading them from
// the disk now.  Advice only: nothing is promised, and a refusal changes
// nothing a caller sees.
void advise_reading_soon(int descriptor, long long offset, long long bytes);

// Ends a mapping made by map_for_reading with the same |size|.  False when
// the system refused.
bool unmap(const unsigned char* mapping, std::size_t size);

// The unit of mapping offsets: the page size.
std::size_t mapping_granularity();
// One read of up to |size| bytes, retried when interrupted: the bytes read,
// 0 at the end, -1 with errno set on failure.
long read_some(int descriptor, void* buffer, std::size_t size);

// Writes all |size| bytes, in as many requests as the system needs.  Returns
// false with errno set when a write failed, ENOSPC when the file could take
// no more.
bool write_fully(int descriptor, const void* buffer, std::size_t size);

// The whole of a small text file (such as one under /proc or /sys), at most
// |limit| bytes of it.  False when it cannot be opened or read.
bool read_small_text_file(const char* name, std::string* text,
                          std::size_t limit = 4096);

// Fault injection.  The services count their system calls from the last
// plan_file_fault on.  The call at |position| (counting from 0) then fails
// as an I/O error does, or, for a read or a write asked to move two bytes
// or more, moves only half of them.
enum class FileFault { kNone, kFail, kShortCount };

void plan_file_fault(long position, FileFault fault);

// Ends the plan: no fault, no counting.
void end_file_fault_plan();

// The calls made since the last plan_file_fault, named "open", "fstat",
// "stat", "fcntl", "read", "write", "mmap", "munmap", "close", "fchmod",
// "fsync", "sync_file_range", "rename" and "unlink", in order.  A mapping has
// no count to shorten: kShortCount does nothing to it.
std::vector<std::string> file_calls_made();

// The one point every file call of the platform passes before it is made:
// logs the call as |name| and says which planned fault, if any, it meets.
FileFault next_file_call(const char* name);

#endif  // VELMARIT_PLATFORM_FILE_SERVICES_H_
