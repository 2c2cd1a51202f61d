// Descriptor helpers of the companion: whole writes, and unnamed
// temporary files for bytes that must be kept without memory (the input of
// a second pass over a pipe, output held back until a command has
// succeeded).  Temporary files live in $TMPDIR (or /tmp) and are gone when
// closed.

#ifndef VELMARIT_TOOLS_POINTFIELD_DESCRIPTOR_IO_H_
#define VELMARIT_TOOLS_POINTFIELD_DESCRIPTOR_IO_H_

#include <cstddef>

// A descriptor open for reading and writing, or -1 with errno set.
int open_scratch_file();

// Writes all |size| bytes, retrying interrupted and short writes.  False
// with errno set (ENOSPC when the file takes no more).
bool write_completely(int descriptor, const void* data, std::size_t size);

// One read of up to |size| bytes, retried when interrupted: the bytes
// read, 0 at the end, -1 with errno set on failure.
long read_some(int descriptor, void* buffer, std::size_t size);

#endif  // VELMARIT_TOOLS_POINTFIELD_DESCRIPTOR_IO_H_
