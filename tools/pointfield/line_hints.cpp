/*
 * Matches a line against known patterns, from the whole line down to single fields, and returns
 * the hint of the first that fits. The raw line is tested before it is split, because under a
 * wrong delimiter the fields would mean nothing. line_fields then splits it as the options say,
 * and the fields taken as X and Y are examined from left to right. The helpers keep no state, so
 * the order of the tests in hint_for_line decides which hint wins when several fit.
 */
#include "line_hints.h"

#include <vector>

#include "coordinate_text.h"
#include "iso_time.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool has_letter(std::string_view text) {
  for (char c : text)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      return true;
  return false;
}

// A digit, a comma and a digit: 1,5 as a spreadsheet in most of Europe
// writes one and a half.
bool has_decimal_comma(std::string_view text) {
  for (std::size_t i = 1; i + 1 < text.size(); ++i)
    if (text[i] == ',' && is_digit(text[i - 1]) && is_digit(text[i + 1]))
      return true;
  return false;
}

// YYYY-MM-DD at the start.
bool looks_like_date(std::string_view text) {
  // The length is tested first, which keeps the indexes in range. Digits are not checked against
  // the calendar: 2024-99-99 passes too.
  return text.size() >= 10 && is_digit(text[0]) && is_digit(text[1]) &&
         is_digit(text[2]) && is_digit(text[3]) && text[4] == '-' &&
         is_digit(text[5]) && is_digit(text[6]) && text[7] == '-' &&
         is_digit(text[8]) && is_digit(text[9]);
}

// YYYY-MM-DD hh: somewhere, as pandas and R write a time: a blank in
// one field where blanks separate fields.
bool has_blank_in_time(std::string_view line) {
  // The bound keeps line[at + 13], the colon, inside the line: "2024-01-05 06:" has 14 characters
  // and is tested at 0 alone.
  for (std::size_t at = 0; at + 13 < line.size(); ++at)
    if (looks_like_date(line.substr(at)) && line[at + 10] == ' ' &&
        is_digit(line[at + 11]) && is_digit(line[at + 12]) &&
        line[at + 13] == ':')
      return true;
  return false;
}

// What R, pandas, spreadsheets and databases write for a missing value.
bool looks_missing(std::string_view field) {
  for (std::string_view word :
       {"", "NA", "N/A", "n/a", "na", "NULL", "null", "None", "-", "?", "."})
    if (field == word)
      return true;
  return false;
}

bool is_missing(std::string_view field, const TextOptions& options) {
  for (const std::string& missing : options.missing)
    if (field == missing)
      return true;
  return false;
}

// Quotes keep a shell from acting on ; or | or ? when the hint is copied, and make an empty field
// visible as ''.
std::string quoted(std::string_view text) {
  // Appended, not concatenated: g++ 12 at -O3 warns that the concatenation
  // may overlap (a -Wrestrict false positive).
  std::string result;
  result.reserve(text.size() + 2);
  result += '\'';
  result.append(text);
  result += '\'';
  return result;
}

// The first of the usual separators in |line| that is not the one in
// effect, or 0.
char other_separator(std::string_view line, const TextOptions& options) {
  char in_effect = delimiter_of(options);
  // With no delimiter in effect (0) a tab is passed over, but a ; or | after it is still found.
  for (char c : line)
    if ((c == ';' || c == '|' || c == '\t') && c != in_effect &&
        !(c == '\t' && in_effect == 0))
      return c;
  return 0;
}

}  // namespace

std::string hint_for_line(std::string_view line, std::uint64_t number,
                          const TextOptions& options) {
  std::size_t first = line.find_first_not_of(" \t");
  if (first != std::string_view::npos && line[first] == '>' &&
      options.segments == SegmentHeaders::kRefused)
    return "a GMT segment header? --segments skip drops such lines, "
           "--segments nan writes each as a NaN record";
  // Names without a digit in them: a header, whatever separates them.
  if (number == 1 && !options.header && has_letter(line) &&
      line.find_first_of("0123456789") == std::string_view::npos)
    return "a header? -H skips the first line";
  char separator = other_separator(line, options);
  if (separator != 0 && delimiter_of(options) == 0) {
    // Tested before the plain separator hint: in 1,5;2,5 splitting at ; alone would leave 1,5 with
    // its comma.
    if (separator == ';' && has_decimal_comma(line) && !options.decimal_comma)
      return "fields separated by ';' with decimal commas? --decimal-comma "
             "reads them";
    return "fields separated by " +
           (separator == '\t' ? std::string("tabs") : quoted({&separator, 1})) +
           "? -d " +
           (separator == '\t' ? std::string("$'\\t'")
                              : quoted({&separator, 1})) +
           " separates by it";
  }
  // Split at blanks, 2024-01-05 06:00 1.5 would give the date as X and 06:00 as Y.
  if (delimiter_of(options) == 0 && has_blank_in_time(line))
    return "a time with a blank before its hours? -d ',' (or the file's "
           "delimiter) keeps it one field";
  std::vector<std::string_view> fields;
  if (!line_fields(line, options, &fields))
    return "";
  bool chosen = options.x_column > 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::size_t column = i + 1;
    // Columns count from 1. Without a choice the first two are X and Y; a bad field elsewhere is
    // no reason for a hint.
    bool read = chosen
                    ? column == static_cast<std::size_t>(options.x_column) ||
                          column == static_cast<std::size_t>(options.y_column)
                    : column <= 2;
    if (!read)
      continue;
    std::string_view field = fields[i];
    bool is_x = chosen ? column == static_cast<std::size_t>(options.x_column)
                       : column == 1;
    // Comes before parse_coordinate, which is not given the options and so cannot tell that a
    // point is refused here.
    if (options.decimal_comma && field.find('.') != std::string_view::npos &&
        !is_missing(field, options))
      return "a point in a number where decimal commas are read: neither "
             "thousands separators nor decimal points are";
    double value = 0.0;
    // A field that reads, or is already declared missing, is not the cause; the value itself is
    // not used.
    if (parse_coordinate(field, &value) || is_missing(field, options))
      continue;
    if (is_x && looks_like_date(field) && options.time_unit == TimeUnit::kNone)
      return "an ISO 8601 time in X? --time-unit unix, mjd or jd reads it";
    if (has_decimal_comma(field) && !options.decimal_comma)
      return "a decimal comma? --decimal-comma reads it (with ';' between "
             "fields unless -d says otherwise)";
    // Words already given to --missing were passed over above, so this never suggests one of them
    // again.
    if (looks_missing(field))
      return "a missing value? --missing " + quoted(field) +
             " reads it as NaN; with --missing-skip too, drops the record";
    // Catches names with digits, such as x1 and y1, which the test of the whole line lets through.
    if (number == 1 && !options.header && has_letter(field))
      return "a header? -H skips the first line";
  }
  // Reached when no examined field gave a hint, as with 1 2 3.
  if (!chosen && fields.size() > 2)
    return "more than two fields? -c I,J picks X and Y from columns I and J";
  return "";
}
