// Whole files for the tools that make, read and draw point fields: all a
// file or a descriptor holds, and all of a text or field written out in
// one piece.  Each returns false with errno saying why the system refused;
// the tool names the file in its own message.

#ifndef VELMARIT_POINT_FIELD_WHOLE_FILES_H_
#define VELMARIT_POINT_FIELD_WHOLE_FILES_H_

#include <cstddef>
#include <string>

// Appends everything |descriptor| delivers up to its end to |bytes|,
// retrying interrupted reads.  The descriptor stays open.
bool read_to_end(int descriptor, std::string* bytes);

// Appends the whole of the file |name| (opened read-only as it is: pipes
// and devices too) to |bytes|.
bool read_whole_file(const char* name, std::string* bytes);

// Writes all |size| bytes to |descriptor|, in as many requests as it needs.
bool write_all(int descriptor, const void* data, std::size_t size);

// Writes |bytes| to a new temporary file beside |name| and renames it to
// |name| only once everything is written and closed, so that |name| never
// holds part of it.  On failure the temporary file is removed.
bool write_file_in_place(const char* name, const std::string& bytes);

#endif  // VELMARIT_POINT_FIELD_WHOLE_FILES_H_
