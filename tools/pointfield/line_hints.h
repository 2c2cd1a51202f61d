// Hints at the option that would read a line pack refused.  A hint is
// only ever shown beside the error: what is read never depends on a
// guess about the text.

#ifndef VELMARIT_TOOLS_POINTFIELD_LINE_HINTS_H_
#define VELMARIT_TOOLS_POINTFIELD_LINE_HINTS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "text_points.h"

// The option, or options, that would read |line| (line |number| of the
// text) as a point, or a record it would skip, with a few words on why;
// "" when nothing suggests one.
std::string hint_for_line(std::string_view line, std::uint64_t number,
                          const TextOptions& options);

#endif  // VELMARIT_TOOLS_POINTFIELD_LINE_HINTS_H_
