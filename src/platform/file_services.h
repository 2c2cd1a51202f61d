// Low-level file services on descriptors, in the forms the loader and the
// transform run need: an owning descriptor, an input open that accepts
// regular files only, and reads and writes that move the whole count.

#ifndef VELMARIT_PLATFORM_FILE_SERVICES_H_
#define VELMARIT_PLATFORM_FILE_SERVICES_H_

#include <cstddef>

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

  // Closes now and reports whether the close succeeded; a close can be the
  // first place a delayed write error shows.
  bool close();

 private:
  int descriptor_ = -1;
};

// Opens |name| read-only.  Anything but a regular file (a directory, a
// pipe, a device) is refused like a missing file, and a pipe without a
// writer cannot block the open.  Returns the descriptor or -1.
int open_regular_file_for_reading(const char* name);

// What a file's status says about its contents: its size and the time
// of its last modification.  Two equal states mean that nothing was seen
// to change the file in between.
struct FileState {
  long long size = -1;
  long long modified_seconds = 0;
  long modified_nanoseconds = 0;

  bool operator==(const FileState&) const = default;
};

// The state of an open file.  Returns false when the system cannot tell.
bool query_file_state(int descriptor, FileState* state);

// Creates |name| write-only with mode 0600, or truncates it when present.
// Returns the descriptor or -1.
int create_output_file(const char* name);

// Reads |size| bytes from |offset| on into |buffer|, in as many requests as
// the system needs, retrying interrupted reads.  Returns false when a read
// failed or the file ended first.
bool read_fully_at(int descriptor, void* buffer, std::size_t size, long offset);

// Writes all |size| bytes, in as many requests as the system needs.  Returns
// false when a write failed or the file could take no more.
bool write_fully(int descriptor, const void* buffer, std::size_t size);

#endif  // VELMARIT_PLATFORM_FILE_SERVICES_H_
