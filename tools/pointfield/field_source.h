// Where the passes of bin and thin find their records.  The passes read a
// regular file twice (bounds, then binning), so standard input, a pipe or
// a device is first kept in an unnamed temporary file; a regular file is
// read by its name.

#ifndef VELMARIT_TOOLS_POINTFIELD_FIELD_SOURCE_H_
#define VELMARIT_TOOLS_POINTFIELD_FIELD_SOURCE_H_

#include "point_field/record_reader.h"

// The input file by its name, or the unnamed temporary file that holds
// standard input, a pipe's bytes or packed text, by the descriptor that
// made it.  A temporary file is never reopened by a name such as
// /proc/self/fd/N, which a chroot or a small container does not have.
struct FieldSource {
  const char* name = nullptr;
  int kept = -1;

  // Opens |records| on the source; false with errno set.  The kept file's
  // descriptor stays open for the readers after this one.
  bool open(RecordReader* records) const;
};

// Whether |name| is a regular file ("-" is not: it is standard input).
bool is_regular_file(const char* name);

// Copies standard input ("-"), a pipe or a device into an unnamed temporary
// file, its descriptor in *descriptor, so that both passes read the same
// records.  False after printing why, with |command| in the progress line.
bool keep_stream(const char* name, const char* command, int* descriptor);

#endif  // VELMARIT_TOOLS_POINTFIELD_FIELD_SOURCE_H_
