#include "text_points.h"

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
};

// False when a quoted field is not closed, or is followed by anything
// but blanks, a comma or the end.
bool scan_fields(std::string_view line, int x_column, int y_column,
                 FieldScan* scan) {
  std::size_t at = 0;
  auto skip_blanks = [&] {
    while (at < line.size() && is_blank(line[at]))
      ++at;
  };
  auto keep = [&](std::string_view field) {
    ++scan->fields;
    if (scan->fields == x_column)
      scan->x = field;
    if (scan->fields == y_column)
      scan->y = field;
  };
  skip_blanks();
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
      if (at < line.size() && !is_blank(line[at]) && line[at] != ',' &&
          line[at] != '#')
        return false;
    } else {
      std::size_t end = at;
      while (end < line.size() && !is_blank(line[end]) && line[end] != ',' &&
             line[end] != '#')
        ++end;
      keep(line.substr(at, end - at));
      at = end;
    }
    skip_blanks();
    if (at == line.size() || line[at] == '#')
      return true;
    if (line[at] == ',') {
      ++at;
      skip_blanks();
      if (at == line.size() || line[at] == '#') {
        keep({});  // a line that ends in a comma ends in an empty field
        return true;
      }
    }
  }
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

LineVerdict read_point_line(std::string_view line, const TextOptions& options,
                            Point* point) {
  bool chosen = options.x_column > 0;
  FieldScan scan;
  if (!scan_fields(line, chosen ? options.x_column : 1,
                   chosen ? options.y_column : 2, &scan))
    return LineVerdict::kBad;
  if (scan.fields == 0)
    return LineVerdict::kNoPoint;
  bool enough =
      chosen ? scan.fields >= std::max(options.x_column, options.y_column)
             : scan.fields == 2;
  if (!enough || !parse_coordinate(scan.x, &point->x) ||
      !parse_coordinate(scan.y, &point->y))
    return LineVerdict::kBad;
  return LineVerdict::kPoint;
}

std::string TextPointReader::expectation() const {
  if (options_.x_column == 0)
    return "two numbers";
  return "numbers in columns " + std::to_string(options_.x_column) + " and " +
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
  if (verdict == LineVerdict::kBad)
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
