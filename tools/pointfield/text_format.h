// How dump and bin lay out text: comma-separated (csv), tab-separated
// (tsv) or blank-separated (txt), each with an optional header line of
// column names joined by the same separator.

#ifndef VELMARIT_TOOLS_POINTFIELD_TEXT_FORMAT_H_
#define VELMARIT_TOOLS_POINTFIELD_TEXT_FORMAT_H_

#include <string>
#include <string_view>
#include <vector>

enum class TextLayout { kCsv, kTsv, kTxt, kNum };

// Reads csv, tsv, txt or (where |binary_allowed|) num.
bool parse_layout(std::string_view text, bool binary_allowed,
                  TextLayout* layout);

char separator_of(TextLayout layout);

// The names joined by the layout's separator, then a line feed.
std::string header_line(const std::vector<std::string>& names,
                        TextLayout layout);

#endif  // VELMARIT_TOOLS_POINTFIELD_TEXT_FORMAT_H_
