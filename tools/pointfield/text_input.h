// Text read as a stream in pieces, from a file of any kind or standard
// input ("-"), with progress on a terminal; shared by pack and bin --text.

#ifndef VELMARIT_TOOLS_POINTFIELD_TEXT_INPUT_H_
#define VELMARIT_TOOLS_POINTFIELD_TEXT_INPUT_H_

#include "text_points.h"

// Reads every point of the text |name| and hands each to |emit| in order.
// A bad line is reported with the file, the line's number and a short
// escaped prefix of it; a read failure with the file.  Returns false after
// printing why, or, silently, when |emit| returned false.
bool read_text_points(const char* name, const TextOptions& options,
                      const char* label, const TextPointReader::Emit& emit);

#endif  // VELMARIT_TOOLS_POINTFIELD_TEXT_INPUT_H_
