// libFuzzer target: pack's reading of text on random bytes.  The first
// byte picks the options (a header line, chosen columns) and the size of
// the pieces the text arrives in; the rest is the text.  Every accepted
// text must come back bit for bit from its dump, and a refusal must name
// a line that is itself bad while every line before it reads.

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "coordinate_text.h"
#include "message_text.h"
#include "text_points.h"

namespace {

struct Reading {
  bool accepted = false;
  std::vector<Point> points;
  std::uint64_t bad_line = 0;
  LineVerdict verdict = LineVerdict::kPoint;
  std::string bad_text;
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
  return reading;
}

[[noreturn]] void fail(const char* what, std::uint64_t line) {
  std::fprintf(stderr, "pack fuzzer: %s (line %llu)\n", what,
               static_cast<unsigned long long>(line));
  std::abort();
}

// Where line |number| (from 1) starts in |text|.
std::size_t start_of_line(std::string_view text, std::uint64_t number) {
  std::size_t at = 0;
  for (std::uint64_t line = 1; line < number; ++line) {
    at = text.find('\n', at);
    if (at == std::string_view::npos)
      fail("a refusal names a line the text does not have", number);
    ++at;
  }
  return at;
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
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  Reading reading = read_text(text, options, piece);
  // However the text is cut, it reads the same.
  Reading whole = read_text(text, options, text.size() + 1);
  if (whole.accepted != reading.accepted ||
      whole.points.size() != reading.points.size() ||
      (!whole.accepted && whole.bad_line != reading.bad_line))
    fail("the pieces change the reading", reading.bad_line);

  if (reading.accepted) {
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
    return 0;
  }

  // The refused line is bad on its own, and the text before it reads.
  std::uint64_t line = reading.bad_line;
  if (line == 0)
    fail("a refusal names no line", line);
  std::size_t start = start_of_line(text, line);
  Reading before = read_text(text.substr(0, start), options, piece);
  if (!before.accepted)
    fail("a line before the refused one is refused too", line);
  std::string_view rest = text.substr(start);
  std::string_view bad = rest.substr(0, rest.find('\n'));
  if (line == 1 && bad.substr(0, 3) == "\xEF\xBB\xBF")
    bad.remove_prefix(3);
  if (reading.verdict == LineVerdict::kBad) {
    Point point{};
    if (read_point_line(bad, options, &point) != LineVerdict::kBad)
      fail("the refused line reads on its own", line);
    if (line == 1 && options.header)
      fail("the header line was refused", line);
  } else if (bad.size() <= kLongestLine) {
    fail("a line of allowed length was refused as too long", line);
  }
  // What a message quotes of it is short and holds no control byte.
  std::string quoted = quoted_prefix(reading.bad_text);
  if (quoted.size() > 4 * kQuotedBytes + 5)
    fail("the quoted prefix is long", line);
  for (char c : quoted)
    if (static_cast<unsigned char>(c) < 0x20 ||
        static_cast<unsigned char>(c) >= 0x7F)
      fail("the quoted prefix holds a raw byte", line);
  return 0;
}
