#include "text_points.h"

#include <bit>
#include <charconv>

#include "coordinate_text.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr int kMostColumns = 1000;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back()))
    text.remove_suffix(1);
  return text;
}

// The fields a line is cut into, keeping only the two that are wanted.
struct FieldScan {
  int fields = 0;
  std::string_view x;
  std::string_view y;
  std::vector<std::string_view>* all = nullptr;  // every field, if wanted
};

// False when a quoted field is not closed, or is followed by anything
// but blanks, a separator or the end.  |delimiter| 0 separates by one
// comma or by blanks; any other, by each one of it.
bool scan_fields(std::string_view line, int x_column, int y_column,
                 char delimiter, FieldScan* scan) {
  const bool chosen = delimiter != 0;
  auto is_pad = [&](char c) { return is_blank(c) && c != delimiter; };
  auto ends_field = [&](char c) {
    return c == '#' || (chosen ? c == delimiter : is_blank(c) || c == ',');
  };
  std::size_t at = 0;
  auto skip_pads = [&] {
    while (at < line.size() && is_pad(line[at]))
      ++at;
  };
  auto keep = [&](std::string_view field) {
    ++scan->fields;
    if (scan->fields == x_column)
      scan->x = field;
    if (scan->fields == y_column)
      scan->y = field;
    if (scan->all != nullptr)
      scan->all->push_back(field);
  };
  skip_pads();
  if (at == line.size() || line[at] == '#')
    return true;  // no fields at all
  for (;;) {
    if (line[at] == '"') {
      std::size_t close = at + 1;
      while (close < line.size() &&
             (line[close] != '"' ||
              (close + 1 < line.size() && line[close + 1] == '"')))
        close += line[close] == '"' ? 2u : 1u;
      if (close >= line.size())
        return false;
      keep(trimmed(line.substr(at + 1, close - at - 1)));
      at = close + 1;
      if (at < line.size() && !is_pad(line[at]) && !ends_field(line[at]))
        return false;
    } else {
      std::size_t end = at;
      while (end < line.size() && !ends_field(line[end]))
        ++end;
      std::size_t kept_end = end;
      while (chosen && kept_end > at && is_pad(line[kept_end - 1]))
        --kept_end;
      keep(line.substr(at, kept_end - at));
      at = end;
    }
    skip_pads();
    if (at == line.size() || line[at] == '#')
      return true;
    char separator = chosen ? delimiter : ',';
    if (line[at] == separator) {
      ++at;
      skip_pads();
      if (at == line.size() || line[at] == '#') {
        keep({});  // a line that ends in a separator ends in an empty field
        return true;
      }
    } else if (chosen) {
      return false;  // text after a quoted field
    }
  }
}

const double kMissingValue = std::bit_cast<double>(kCanonicalNaNBits);

enum class FieldRead { kNumber, kMissing, kBad, kLeapSecond };

// One chosen field as a number: a missing text, a time where X is one, a
// number with a decimal comma where that is how they are written.
FieldRead read_field(std::string_view field, const TextOptions& options,
                     bool is_x, double* value) {
  for (const std::string& missing : options.missing) {
    if (field == missing) {
      *value = kMissingValue;
      return FieldRead::kMissing;
    }
  }
  if (is_x && options.time_unit != TimeUnit::kNone) {
    switch (parse_iso_time(field, options.time_unit, value)) {
      case TimeVerdict::kRead:
        return FieldRead::kNumber;
      case TimeVerdict::kLeapSecond:
        return FieldRead::kLeapSecond;
      case TimeVerdict::kNotATime:
        break;  // a number already in the unit, perhaps
    }
  }
  if (options.decimal_comma) {
    // The comma is the decimal point, and a point is no part of a number:
    // 1.234,5 is refused, not read with a thousands separator.
    if (field.find('.') != std::string_view::npos)
      return FieldRead::kBad;
    std::size_t comma = field.find(',');
    if (comma != std::string_view::npos) {
      std::string with_point(field);
      with_point[comma] = '.';
      return parse_coordinate(with_point, value) ? FieldRead::kNumber
                                                 : FieldRead::kBad;
    }
  }
  return parse_coordinate(field, value) ? FieldRead::kNumber : FieldRead::kBad;
}

bool parse_column(std::string_view text, int* column) {
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), *column);
  return error == std::errc() && end == text.data() + text.size() &&
         *column >= 1 && *column <= kMostColumns;
}

}  // namespace

bool parse_columns(std::string_view text, TextOptions* options) {
  std::size_t comma = text.find(',');
  if (comma == std::string_view::npos)
    return false;
  return parse_column(text.substr(0, comma), &options->x_column) &&
         parse_column(text.substr(comma + 1), &options->y_column);
}

bool parse_delimiter(std::string_view text, char* delimiter) {
  if (text.size() != 1)
    return false;
  char c = text[0];
  bool punctuation = c > ' ' && c < 0x7F && !(c >= '0' && c <= '9') &&
                     !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z');
  if (!(punctuation || c == '\t' || c == ' ') || c == '"' || c == '#' ||
      c == '+' || c == '-' || c == '.')
    return false;
  *delimiter = c;
  return true;
}

bool line_fields(std::string_view line, const TextOptions& options,
                 std::vector<std::string_view>* fields) {
  FieldScan scan;
  scan.all = fields;
  return scan_fields(line, 0, 0, delimiter_of(options), &scan);
}

char delimiter_of(const TextOptions& options) {
  if (options.delimiter != 0)
    return options.delimiter;
  return options.decimal_comma ? ';' : 0;
}

LineVerdict read_point_line(std::string_view line, const TextOptions& options,
                            Point* point) {
  std::size_t first = 0;
  while (first < line.size() && is_blank(line[first]))
    ++first;
  if (first < line.size() && line[first] == '>') {
    switch (options.segments) {
      case SegmentHeaders::kRefused:
        return LineVerdict::kBad;
      case SegmentHeaders::kSkipped:
        return LineVerdict::kNoPoint;
      case SegmentHeaders::kNaNRecord:
        *point = {kMissingValue, kMissingValue};
        return LineVerdict::kPoint;
    }
  }
  bool chosen = options.x_column > 0;
  FieldScan scan;
  if (!scan_fields(line, chosen ? options.x_column : 1,
                   chosen ? options.y_column : 2, delimiter_of(options), &scan))
    return LineVerdict::kBad;
  if (scan.fields == 0)
    return LineVerdict::kNoPoint;
  bool enough =
      chosen ? scan.fields >= std::max(options.x_column, options.y_column)
             : scan.fields == 2;
  if (!enough)
    return LineVerdict::kBad;
  FieldRead x = read_field(scan.x, options, /*is_x=*/true, &point->x);
  FieldRead y = read_field(scan.y, options, /*is_x=*/false, &point->y);
  if (x == FieldRead::kBad || y == FieldRead::kBad)
    return LineVerdict::kBad;
  if (x == FieldRead::kLeapSecond)
    return LineVerdict::kLeapSecond;
  if (options.missing_skip &&
      (x == FieldRead::kMissing || y == FieldRead::kMissing))
    return LineVerdict::kMissingSkipped;
  return LineVerdict::kPoint;
}

std::string TextPointReader::expectation() const {
  bool time = options_.time_unit != TimeUnit::kNone;
  if (options_.x_column == 0)
    return time ? "an ISO 8601 time (or a number) and a number" : "two numbers";
  return (time ? "an ISO 8601 time (or a number) in column " +
                     std::to_string(options_.x_column) + " and a number in "
               : "numbers in columns " + std::to_string(options_.x_column) +
                     " and ") +
         std::to_string(options_.y_column);
}

bool TextPointReader::refuse(LineVerdict verdict, std::uint64_t number,
                             std::string_view text) {
  bad_verdict_ = verdict;
  bad_line_ = number;
  bad_text_.assign(text.substr(0, kLongestLine));
  return false;
}

bool TextPointReader::take_line(std::string_view line, std::uint64_t number,
                                const Emit& emit) {
  if (number == 1 && line.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    line.remove_prefix(kByteOrderMark.size());
  if (number == 1 && options_.header)
    return true;
  Point point{};
  LineVerdict verdict = read_point_line(line, options_, &point);
  if (verdict == LineVerdict::kNoPoint)
    return true;
  if (verdict == LineVerdict::kMissingSkipped) {
    ++skipped_;
    return true;
  }
  if (verdict == LineVerdict::kBad || verdict == LineVerdict::kLeapSecond)
    return refuse(verdict, number, line);
  return emit(point);
}

// Line 1 ended in a lone carriage return, and the text has shown that its
// lines do.
bool TextPointReader::take_held_line(const Emit& emit) {
  line_ends_ = LineEnds::kCarriageReturn;
  std::string line;
  line.swap(held_);
  return take_line(line, 1, emit);
}

bool TextPointReader::end_line(std::string_view line, LineEnd end,
                               const Emit& emit) {
  std::uint64_t number = ++lines_ended_;
  if (line.size() > kLongestLine) {
    // Line 1 is judged as the text up to here would judge it.
    if (line_ends_ == LineEnds::kCarriageReturnFirst && !take_held_line(emit))
      return false;
    return refuse(LineVerdict::kTooLong, number, line);
  }
  bool line_feed =
      end == LineEnd::kLineFeed || end == LineEnd::kCarriageReturnLineFeed;
  bool lone_carriage_return = end == LineEnd::kLoneCarriageReturn;
  switch (line_ends_) {
    case LineEnds::kUnknown:
      if (lone_carriage_return) {
        // Whether this ends a line or sits inside one, the next line end
        // tells.
        line_ends_ = LineEnds::kCarriageReturnFirst;
        held_.assign(line);
        return true;
      }
      if (line_feed)
        line_ends_ = LineEnds::kLineFeed;
      break;
    case LineEnds::kCarriageReturnFirst:
      if (line_feed)
        return refuse(LineVerdict::kLoneCarriageReturn, 1, held_);
      if (!take_held_line(emit))
        return false;
      break;
    case LineEnds::kLineFeed:
      if (lone_carriage_return)
        return refuse(LineVerdict::kLoneCarriageReturn, number, line);
      break;
    case LineEnds::kCarriageReturn:
      if (line_feed)
        return refuse(LineVerdict::kLineFeedInCarriageReturnText, number, line);
      break;
  }
  return take_line(line, number, emit);
}

// Keeps the start of a line that a later piece ends, up to the longest a
// line may be.
bool TextPointReader::keep_partial(std::string_view piece, const Emit& emit) {
  if (partial_.size() + piece.size() > kLongestLine) {
    std::string start;
    start.swap(partial_);
    start.append(piece.substr(0, kLongestLine + 1 - start.size()));
    return end_line(start, LineEnd::kEndOfText, emit);
  }
  partial_.append(piece);
  return true;
}

namespace {

// Where |c| is next in |text| at or after |from|, or text.size().
std::size_t next_of(char c, std::string_view text, std::size_t from) {
  std::size_t at = text.find(c, from);
  return at == std::string_view::npos ? text.size() : at;
}

}  // namespace

bool TextPointReader::feed(const char* data, std::size_t size,
                           const Emit& emit) {
  std::string_view text(data, size);
  std::size_t at = 0;
  auto end_partial = [&](std::string_view piece, LineEnd end) {
    if (partial_.empty())
      return end_line(piece, end, emit);
    if (!keep_partial(piece, emit))
      return false;
    std::string line;
    line.swap(partial_);
    return end_line(line, end, emit);
  };
  if (carriage_return_pending_ && !text.empty()) {
    carriage_return_pending_ = false;
    bool line_feed = text.front() == '\n';
    at = line_feed ? 1 : 0;
    if (!end_partial({}, line_feed ? LineEnd::kCarriageReturnLineFeed
                                   : LineEnd::kLoneCarriageReturn))
      return false;
  }
  // The next line feed and carriage return, each found once however many
  // of the other come first.
  std::size_t line_feed = next_of('\n', text, at);
  std::size_t carriage_return = next_of('\r', text, at);
  while (at < text.size()) {
    if (line_feed < at)
      line_feed = next_of('\n', text, at);
    if (carriage_return < at)
      carriage_return = next_of('\r', text, at);
    std::size_t end = std::min(line_feed, carriage_return);
    std::string_view piece = text.substr(at, end - at);
    if (end == text.size())
      return keep_partial(piece, emit);
    LineEnd kind = LineEnd::kLineFeed;
    at = end + 1;
    if (end == carriage_return) {
      if (at == text.size()) {
        // What this carriage return is, the next piece tells.
        if (!keep_partial(piece, emit))
          return false;
        carriage_return_pending_ = true;
        return true;
      }
      kind = text[at] == '\n' ? LineEnd::kCarriageReturnLineFeed
                              : LineEnd::kLoneCarriageReturn;
      if (kind == LineEnd::kCarriageReturnLineFeed)
        ++at;
    }
    if (!end_partial(piece, kind))
      return false;
  }
  return true;
}

bool TextPointReader::finish(const Emit& emit) {
  std::string line;
  line.swap(partial_);
  if (carriage_return_pending_) {
    carriage_return_pending_ = false;
    if (!end_line(line, LineEnd::kLoneCarriageReturn, emit))
      return false;
  } else if (!line.empty() && !end_line(line, LineEnd::kEndOfText, emit)) {
    return false;
  }
  // A text of one line that ends in a lone carriage return.
  if (line_ends_ == LineEnds::kCarriageReturnFirst)
    return take_held_line(emit);
  return true;
}
