#include "text_points.h"

#include <charconv>

#include "coordinate_text.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr int kMostColumns = 1000;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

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

bool TextPointReader::take_line(std::string_view line, const Emit& emit) {
  ++line_number_;
  if (line_number_ == 1 &&
      line.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    line.remove_prefix(kByteOrderMark.size());
  if (line_number_ == 1 && options_.header)
    return true;
  Point point{};
  LineVerdict verdict = read_point_line(line, options_, &point);
  if (verdict == LineVerdict::kNoPoint)
    return true;
  if (verdict == LineVerdict::kBad) {
    bad_verdict_ = verdict;
    bad_text_.assign(line.substr(0, kLongestLine));
    return false;
  }
  return emit(point);
}

bool TextPointReader::feed(const char* data, std::size_t size,
                           const Emit& emit) {
  std::string_view rest(data, size);
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      // Part of a line: keep it, up to the longest a line may be.
      if (partial_.size() + rest.size() > kLongestLine) {
        ++line_number_;
        bad_verdict_ = LineVerdict::kTooLong;
        bad_text_ = partial_;
        bad_text_.append(rest.substr(0, kLongestLine - partial_.size()));
        return false;
      }
      partial_.append(rest);
      return true;
    }
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    bool taken;
    if (partial_.empty()) {
      taken = line.size() <= kLongestLine ? take_line(line, emit) : false;
      if (line.size() > kLongestLine) {
        ++line_number_;
        bad_verdict_ = LineVerdict::kTooLong;
        bad_text_.assign(line.substr(0, kLongestLine));
      }
    } else if (partial_.size() + line.size() > kLongestLine) {
      ++line_number_;
      bad_verdict_ = LineVerdict::kTooLong;
      bad_text_ = partial_;
      taken = false;
    } else {
      partial_.append(line);
      taken = take_line(partial_, emit);
      partial_.clear();
    }
    if (!taken)
      return false;
  }
  return true;
}

bool TextPointReader::finish(const Emit& emit) {
  if (partial_.empty())
    return true;
  std::string line;
  line.swap(partial_);
  return take_line(line, emit);
}
