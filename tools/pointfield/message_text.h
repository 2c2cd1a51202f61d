// Pieces of input quoted in messages.  A line of a text file can be a
// hundred megabytes long or hold a terminal's escape sequences, so only a
// short, escaped prefix of it ever reaches standard error.

#ifndef VELMARIT_TOOLS_POINTFIELD_MESSAGE_TEXT_H_
#define VELMARIT_TOOLS_POINTFIELD_MESSAGE_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t kQuotedBytes = 40;

// At most kQuotedBytes bytes of |text| in single quotes, followed by ...
// when there was more.  Printable ASCII passes except the backslash, which
// is doubled; every other byte (controls, DEL, anything above 0x7F) is
// written \xNN.
std::string quoted_prefix(std::string_view text);

#endif  // VELMARIT_TOOLS_POINTFIELD_MESSAGE_TEXT_H_
