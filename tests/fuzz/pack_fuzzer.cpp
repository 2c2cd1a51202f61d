// libFuzzer target: pack's reading of text on random bytes.  The first
// byte picks the options (a header line, chosen columns) and the size of
// the pieces the text arrives in, the second the options of other
// conventions (a delimiter, decimal commas, missing values, segment
// headers, a time unit); the rest is the text.  The text is cut
// into lines here as plainly as can be, and the reader must agree: an
// accepted text holds the points of its lines and comes back bit for bit
// from its dump, and a refusal names a line that is itself bad (its
// fields, its length or its line end) while every line before it reads.

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "coordinate_text.h"
#include "iso_time.h"
#include "message_text.h"
#include "text_points.h"

namespace {

struct Reading {
  bool accepted = false;
  std::vector<Point> points;
  std::uint64_t bad_line = 0;
  LineVerdict verdict = LineVerdict::kPoint;
  std::string bad_text;
  bool carriage_return_lines = false;
};

Reading read_text(std::string_view text, const TextOptions& options,
                  std::size_t piece) {
  TextPointReader reader(options);
  Reading reading;
  auto emit = [&](Point point) {
    reading.points.push_back(point);
    return true;
  };
  bool going = true;
  for (std::size_t at = 0; going && at < text.size(); at += piece)
    going =
        reader.feed(text.data() + at, std::min(piece, text.size() - at), emit);
  reading.accepted = going && reader.finish(emit);
  reading.bad_line = reader.bad_line();
  reading.verdict = reader.bad_verdict();
  reading.bad_text = reader.bad_text();
  reading.carriage_return_lines = reader.carriage_return_lines();
  return reading;
}

[[noreturn]] void fail(const char* what, std::uint64_t line) {
  std::fprintf(stderr, "pack fuzzer: %s (line %llu)\n", what,
               static_cast<unsigned long long>(line));
  std::abort();
}

enum class End { kLineFeed, kCarriageReturnLineFeed, kCarriageReturn, kNone };

struct Line {
  std::string_view text;  // without its end
  End end;
  std::size_t start;  // where it starts in the whole text
};

std::vector<Line> lines_of(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    End end;
    std::size_t next = at + 1;
    if (text[at] == '\n') {
      end = End::kLineFeed;
    } else if (text[at] == '\r' && next < text.size() && text[next] == '\n') {
      end = End::kCarriageReturnLineFeed;
      ++next;
    } else if (text[at] == '\r') {
      end = End::kCarriageReturn;
    } else {
      continue;
    }
    lines.push_back({text.substr(start, at - start), end, start});
    start = next;
    at = next - 1;
  }
  if (start < text.size())
    lines.push_back({text.substr(start), End::kNone, start});
  return lines;
}

bool is_line_feed(End end) {
  return end == End::kLineFeed || end == End::kCarriageReturnLineFeed;
}

// Lines end in a lone carriage return when the first does and the second
// does too, or has none (a second line too long to hold is never seen to
// end).
bool carriage_return_text(const std::vector<Line>& lines) {
  if (lines.empty() || lines[0].end != End::kCarriageReturn)
    return false;
  return lines.size() == 1 || !is_line_feed(lines[1].end) ||
         lines[1].text.size() > kLongestLine;
}

// The line as read_point_line sees it.
std::string_view content_of(const Line& line, std::size_t number) {
  std::string_view text = line.text;
  if (number == 1 && text.substr(0, 3) == "\xEF\xBB\xBF")
    text.remove_prefix(3);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0)
    return 0;
  std::uint8_t choice = data[0];
  TextOptions options;
  options.header = (choice & 1) != 0;
  if ((choice & 2) != 0) {
    options.x_column = 1 + ((choice >> 2) & 3);
    options.y_column = 1 + ((choice >> 4) & 3);
  }
  std::size_t piece = 1 + (choice >> 6) * 5;  // 1, 6, 11 or 16 bytes
  if (size < 2)
    return 0;
  std::uint8_t conventions = data[1];
  static constexpr char kDelimiters[] = {0, ';', '\t', '|'};
  options.delimiter = kDelimiters[conventions & 3];
  options.decimal_comma = (conventions & 4) != 0 && options.delimiter != ',';
  if ((conventions & 8) != 0)
    options.missing = {"NA", ""};
  options.missing_skip = (conventions & 16) != 0 && !options.missing.empty();
  options.segments = static_cast<SegmentHeaders>((conventions >> 5) % 3);
  static constexpr TimeUnit kUnits[] = {TimeUnit::kNone, TimeUnit::kUnix,
                                        TimeUnit::kMjd, TimeUnit::kJd};
  options.time_unit = kUnits[(conventions >> 6) & 3];
  std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  Reading reading = read_text(text, options, piece);
  // However the text is cut, it reads the same.
  Reading whole = read_text(text, options, text.size() + 1);
  if (whole.accepted != reading.accepted ||
      whole.points.size() != reading.points.size() ||
      whole.carriage_return_lines != reading.carriage_return_lines ||
      (!whole.accepted && (whole.bad_line != reading.bad_line ||
                           whole.verdict != reading.verdict)))
    fail("the pieces change the reading", reading.bad_line);

  std::vector<Line> lines = lines_of(text);
  bool cr_text = carriage_return_text(lines);
  if (reading.accepted) {
    if (reading.carriage_return_lines != cr_text)
      fail("the line ends are taken for what they are not", 0);
    std::size_t points = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      bool wrong_end = cr_text ? is_line_feed(lines[i].end)
                               : lines[i].end == End::kCarriageReturn;
      if (wrong_end)
        fail("a line with the wrong end is accepted", i + 1);
      if (i == 0 && options.header)
        continue;
      Point point{};
      points += read_point_line(content_of(lines[i], i + 1), options, &point) ==
                LineVerdict::kPoint;
    }
    if (points != reading.points.size())
      fail("the points are not those of the lines", points);
    std::string dumped;
    for (Point point : reading.points) {
      append_coordinate(point.x, &dumped);
      dumped += ' ';
      append_coordinate(point.y, &dumped);
      dumped += '\n';
    }
    Reading again = read_text(dumped, TextOptions{}, 4096);
    if (!again.accepted || again.points.size() != reading.points.size())
      fail("a dump does not read back", again.bad_line);
    for (std::size_t i = 0; i < again.points.size(); ++i)
      if (std::bit_cast<std::uint64_t>(again.points[i].x) !=
              std::bit_cast<std::uint64_t>(reading.points[i].x) ||
          std::bit_cast<std::uint64_t>(again.points[i].y) !=
              std::bit_cast<std::uint64_t>(reading.points[i].y))
        fail("a dumped point reads back as other bits", i + 1);
    // An X written as a time reads back as the same double.
    if (options.time_unit != TimeUnit::kNone) {
      for (Point point : reading.points) {
        std::string time;
        append_iso_time(point.x, options.time_unit, &time);
        double x = 0;
        bool read = time.back() == 'Z'
                        ? parse_iso_time(time, options.time_unit, &x) ==
                              TimeVerdict::kRead
                        : parse_coordinate(time, &x);
        if (!read || std::bit_cast<std::uint64_t>(x) !=
                         std::bit_cast<std::uint64_t>(point.x))
          fail("a time written does not read back", 0);
      }
    }
    return 0;
  }

  // The refused line is bad on its own, and the text before it reads.
  std::uint64_t number = reading.bad_line;
  if (number == 0 || number > lines.size())
    fail("a refusal names a line the text does not have", number);
  const Line& line = lines[number - 1];
  Reading before = read_text(text.substr(0, line.start), options, piece);
  if (!before.accepted)
    fail("a line before the refused one is refused too", number);
  switch (reading.verdict) {
    case LineVerdict::kBad:
    case LineVerdict::kLeapSecond: {
      Point point{};
      if (read_point_line(content_of(line, number), options, &point) !=
          reading.verdict)
        fail("the refused line reads on its own", number);
      if (number == 1 && options.header)
        fail("the header line was refused", number);
      break;
    }
    case LineVerdict::kTooLong:
      if (line.text.size() <= kLongestLine)
        fail("a line of allowed length was refused as too long", number);
      break;
    case LineVerdict::kLoneCarriageReturn:
      if (cr_text || line.end != End::kCarriageReturn)
        fail("a line is refused for a carriage return it does not end in",
             number);
      break;
    case LineVerdict::kLineFeedInCarriageReturnText:
      if (!cr_text || !is_line_feed(line.end))
        fail("a line is refused for a line feed it does not end in", number);
      break;
    default:
      fail("a refusal without a reason", number);
  }
  if (reading.verdict != LineVerdict::kTooLong &&
      reading.bad_text != content_of(line, number).substr(0, kLongestLine) &&
      reading.bad_text != line.text.substr(0, kLongestLine))
    fail("the refusal quotes another text than its line", number);
  // What a message quotes of it is short and holds no control byte.
  std::string quoted = quoted_prefix(reading.bad_text);
  if (quoted.size() > 4 * kQuotedBytes + 5)
    fail("the quoted prefix is long", number);
  for (char c : quoted)
    if (static_cast<unsigned char>(c) < 0x20 ||
        static_cast<unsigned char>(c) >= 0x7F)
      fail("the quoted prefix holds a raw byte", number);
  return 0;
}
