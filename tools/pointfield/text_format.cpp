/*
 * Translates layout names to TextLayout values and builds header lines with the separator that
 * belongs to each layout.
 */
#include "text_format.h"

bool parse_layout(std::string_view text, bool binary_allowed,
                  TextLayout* layout) {
  // An unknown name, or num where binary is not allowed, returns false and leaves *layout
  // unchanged.
  if (text == "csv")
    *layout = TextLayout::kCsv;
  else if (text == "tsv")
    *layout = TextLayout::kTsv;
  else if (text == "txt")
    *layout = TextLayout::kTxt;
  else if (text == "num" && binary_allowed)
    *layout = TextLayout::kNum;
  else
    return false;
  return true;
}

char separator_of(TextLayout layout) {
  switch (layout) {
    case TextLayout::kCsv:
      return ',';
    case TextLayout::kTsv:
      return '\t';
    default:
      return ' ';
  }
}

std::string header_line(const std::vector<std::string>& names,
                        TextLayout layout) {
  std::string line;
  // The names x and y in csv give "x,y" and a line feed.
  for (const std::string& name : names) {
    if (!line.empty())
      line += separator_of(layout);
    line += name;
  }
  return line + '\n';
}
