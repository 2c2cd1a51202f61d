// Lines of text as pack and bin --text read them, and text in the forms
// numpy, pandas, R and spreadsheets write.

#include "text_points.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "coordinate_text.h"

namespace {

std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

struct LineCase {
  const char* line;
  int x_column;  // 0: exactly two fields
  int y_column;
  LineVerdict verdict;
  double x;
  double y;
};

const double kNaN = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});

const LineCase kLineCases[] = {
    {"1 2", 0, 0, LineVerdict::kPoint, 1, 2},
    {"1,2", 0, 0, LineVerdict::kPoint, 1, 2},
    {"  1 ,\t2  ", 0, 0, LineVerdict::kPoint, 1, 2},
    {"1\t2\r", 0, 0, LineVerdict::kPoint, 1, 2},  // CR LF line ends
    {"1 2 # a comment", 0, 0, LineVerdict::kPoint, 1, 2},
    {"1 2#tight", 0, 0, LineVerdict::kPoint, 1, 2},
    {"\"1.5\",\"-2\"", 0, 0, LineVerdict::kPoint, 1.5, -2},  // RFC 4180
    {"\" 1.5 \" , 2", 0, 0, LineVerdict::kPoint, 1.5, 2},
    {"nan -NaN", 0, 0, LineVerdict::kPoint, kNaN, -kNaN},  // numpy, R
    {"inf,-Infinity", 0, 0, LineVerdict::kPoint, HUGE_VAL, -HUGE_VAL},
    {"   ", 0, 0, LineVerdict::kNoPoint, 0, 0},
    {"# only a comment", 0, 0, LineVerdict::kNoPoint, 0, 0},
    {"1", 0, 0, LineVerdict::kBad, 0, 0},
    {"1 2 3", 0, 0, LineVerdict::kBad, 0, 0},
    {"1,,2", 0, 0, LineVerdict::kBad, 0, 0},  // an empty field in between
    {"1,2,", 0, 0, LineVerdict::kBad, 0, 0},  // and one at the end
    {"1;2", 0, 0, LineVerdict::kBad, 0, 0},
    {"0x10 1", 0, 0, LineVerdict::kBad, 0, 0},
    {"nan(1) 1", 0, 0, LineVerdict::kBad, 0, 0},
    {"\"1 2", 0, 0, LineVerdict::kBad, 0, 0},        // unclosed quote
    {"\"1\"x 2", 0, 0, LineVerdict::kBad, 0, 0},     // text after a quote
    {"\"1\"\"\" 2", 0, 0, LineVerdict::kBad, 0, 0},  // a quote in a number
    {"++1 2", 0, 0, LineVerdict::kBad, 0, 0},
    {"1 2", 2, 1, LineVerdict::kPoint, 2, 1},
    {"a,3,\"b, c\",4", 2, 4, LineVerdict::kPoint, 3, 4},
    {"0,5.0,6.0", 2, 3, LineVerdict::kPoint, 5, 6},  // pandas with its index
    {"\"1\",5,6", 2, 3, LineVerdict::kPoint, 5, 6},  // R's write.csv
    {"x,,7", 3, 3, LineVerdict::kPoint, 7, 7},
    {"1,,7", 2, 3, LineVerdict::kBad, 0, 0},  // the chosen field is empty
    {"1,2", 1, 3, LineVerdict::kBad, 0, 0},   // too few fields
    {"1,NA", 1, 2, LineVerdict::kBad, 0, 0},  // R's missing value
};

TEST(ReadPointLine, Cases) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.line);
    TextOptions options;
    options.x_column = c.x_column;
    options.y_column = c.y_column;
    Point point{0, 0};
    LineVerdict verdict = read_point_line(c.line, options, &point);
    EXPECT_EQ(static_cast<int>(c.verdict), static_cast<int>(verdict));
    if (c.verdict == LineVerdict::kPoint && verdict == c.verdict) {
      EXPECT_EQ(bits(c.x), bits(point.x));
      EXPECT_EQ(bits(c.y), bits(point.y));
    }
  }
}

struct Reading {
  bool accepted = false;
  std::vector<Point> points;
  std::uint64_t bad_line = 0;
};

// Feeds |text| in pieces whose sizes come from |random| (or whole).
Reading read_all(const std::string& text, const TextOptions& options,
                 std::mt19937_64* random = nullptr) {
  TextPointReader reader(options);
  Reading reading;
  auto emit = [&](Point point) {
    reading.points.push_back(point);
    return true;
  };
  std::size_t at = 0;
  bool going = true;
  while (going && at < text.size()) {
    std::size_t piece =
        random != nullptr ? 1 + (*random)() % 7 : text.size() - at;
    piece = std::min(piece, text.size() - at);
    going = reader.feed(text.data() + at, piece, emit);
    at += piece;
  }
  reading.accepted = going && reader.finish(emit);
  reading.bad_line = reader.bad_line();
  return reading;
}

struct FileCase {
  const char* name;
  std::string text;
  TextOptions options;
  bool accepted;
  std::size_t points;
  std::uint64_t bad_line;  // when refused
};

std::vector<FileCase> file_cases() {
  TextOptions plain;
  TextOptions header;
  header.header = true;
  TextOptions pandas;  // the index in column 1
  pandas.header = true;
  pandas.x_column = 2;
  pandas.y_column = 3;
  return {
      {"numpy.savetxt",
       "1.000000000000000000e+00 2.000000000000000000e+00\n"
       "nan inf\n",
       plain, true, 2, 0},
      {"numpy.savetxt with a header", "# x y\n1 2\n3 4\n", plain, true, 2, 0},
      {"pandas.to_csv with its index", ",x,y\n0,1.0,2.0\n1,3.5,nan\n", pandas,
       true, 2, 0},
      {"R write.csv", "\"\",\"x\",\"y\"\n\"1\",1,2\n\"2\",3,4\n", pandas, true,
       2, 0},
      {"a spreadsheet's CSV: byte-order mark, header, CR LF",
       "\xEF\xBB\xBFx,y\r\n1,2\r\n3,4\r\n", header, true, 2, 0},
      {"a byte-order mark before data",
       "\xEF\xBB\xBF"
       "1 2\n",
       plain, true, 1, 0},
      {"no line feed at the end", "1 2\n3 4", plain, true, 2, 0},
      {"a header is refused unless skipped", "x,y\n1,2\n", plain, false, 0, 1},
      {"the bad line is named", "1 2\n\n# c\n3 4\nabc 1\n5 6\n", plain, false,
       2, 5},
      {"a line longer than any point's",
       "1 2\n" + std::string(kLongestLine + 10, '7') + " 1\n", plain, false, 1,
       2},
      {"a long last line without a line feed",
       "1 2\n" + std::string(kLongestLine + 10, '7'), plain, false, 1, 2},
  };
}

TEST(TextPointReader, FilesInTheirWritersForms) {
  std::mt19937_64 random(7);
  for (const FileCase& c : file_cases()) {
    SCOPED_TRACE(c.name);
    Reading whole = read_all(c.text, c.options);
    EXPECT_EQ(c.accepted, whole.accepted);
    EXPECT_EQ(c.points, whole.points.size());
    if (!c.accepted) {
      EXPECT_EQ(c.bad_line, whole.bad_line);
    }
    // However the text is cut into pieces, it reads the same.
    if (c.text.size() < 1000) {
      Reading pieces = read_all(c.text, c.options, &random);
      EXPECT_EQ(whole.accepted, pieces.accepted);
      EXPECT_EQ(whole.points.size(), pieces.points.size());
      EXPECT_EQ(whole.bad_line, pieces.bad_line);
    }
  }
}

TEST(ParseColumns, Cases) {
  struct {
    const char* text;
    bool accepted;
  } const cases[] = {{"1,2", true},  {"3,3", true},    {"1000,1", true},
                     {"0,1", false}, {"1", false},     {"1,1001", false},
                     {"a,b", false}, {"1,2,3", false}, {"-1,2", false}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TextOptions options;
    EXPECT_EQ(c.accepted, parse_columns(c.text, &options));
  }
}

}  // namespace
