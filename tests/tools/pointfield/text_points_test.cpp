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

// Doubles are compared by their bits because == finds NaN unequal to itself and takes -0 for 0.
std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// A line, the columns to read from it and what must come out. |x| and |y| count only when the
// verdict is kPoint.
struct LineCase {
  const char* line;
  // Columns count from 1. When they are chosen, the line may have more fields than two, and the
  // others need not be numbers.
  int x_column;  // 0: exactly two fields
  int y_column;
  LineVerdict verdict;
  double x;
  double y;
};

// The exact bits expected of a NaN that was read: sign clear, quiet bit set and the rest zero.
// -kNaN differs from it in the sign bit alone, which is how the "-NaN" case can tell the two
// apart.
const double kNaN = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});

// With columns 2 and 4, the line a,3,"b, c",4 has four fields, since the quoted comma does not
// split, and gives (3, 4). An empty field is bad only where it is read or where exactly two fields
// are asked for: x,,7 gives (7, 7) from column 3 twice, but 1,,7 fails with column 2.
const LineCase kLineCases[] = {
    {"1 2", 0, 0, LineVerdict::kPoint, 1, 2},
    {"1,2", 0, 0, LineVerdict::kPoint, 1, 2},
    {"  1 ,\t2  ", 0, 0, LineVerdict::kPoint, 1, 2},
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
    // A carriage return separates nothing: the reader takes the one of a
    // CR LF off before the line comes here.
    {"1\r2", 0, 0, LineVerdict::kBad, 0, 0},
    {"1\t2\r", 0, 0, LineVerdict::kBad, 0, 0},
    {"1,2\r3", 1, 2, LineVerdict::kBad, 0, 0},
    {"\"1\r\",2", 0, 0, LineVerdict::kBad, 0, 0},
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

// Only the columns change from case to case. All other options keep their defaults, which
// OptionCase covers.
TEST(ReadPointLine, Cases) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.line);
    TextOptions options;
    options.x_column = c.x_column;
    options.y_column = c.y_column;
    Point point{0, 0};
    LineVerdict verdict = read_point_line(c.line, options, &point);
    // The verdicts are cast to int so that a failure prints them as numbers.
    EXPECT_EQ(static_cast<int>(c.verdict), static_cast<int>(verdict));
    // After a wrong verdict the coordinates would only add noise, and after an expected refusal
    // nothing is asked of the point.
    if (c.verdict == LineVerdict::kPoint && verdict == c.verdict) {
      EXPECT_EQ(bits(c.x), bits(point.x));
      EXPECT_EQ(bits(c.y), bits(point.y));
    }
  }
}

// The options that read other writers' conventions, one line each.
struct OptionCase {
  const char* name;
  const char* line;
  // The whole set of options is held by value, so a case can be read without the ones around it.
  TextOptions options;
  LineVerdict verdict;
  double x;
  double y;
};

// Built when the test runs, because the options are put together step by step from their defaults.
std::vector<OptionCase> option_cases() {
  // Applies one change to a fresh set of default options, so no setting leaks from one named set
  // into the next.
  auto with = [](auto change) {
    TextOptions options;
    change(options);
    return options;
  };
  TextOptions semicolon = with([](TextOptions& o) { o.delimiter = ';'; });
  TextOptions tab = with([](TextOptions& o) { o.delimiter = '\t'; });
  // No delimiter is chosen here. The cases expect ';' to separate then, as the comma is taken by
  // the numbers: 1,5;-0,25 gives (1.5, -0.25).
  TextOptions comma = with([](TextOptions& o) { o.decimal_comma = true; });
  TextOptions comma_pipe = with([](TextOptions& o) {
    o.decimal_comma = true;
    o.delimiter = '|';
  });
  TextOptions na = with([](TextOptions& o) { o.missing = {"NA", ""}; });
  // The same missing text as in |na|, but the record is dropped under a verdict of its own instead
  // of giving NaN.
  TextOptions na_skip = with([](TextOptions& o) {
    o.missing = {"NA"};
    o.missing_skip = true;
  });
  // The same line, one that begins with '>', is bad by default, no point with kSkipped, and a
  // point of two NaNs with kNaNRecord.
  TextOptions skip =
      with([](TextOptions& o) { o.segments = SegmentHeaders::kSkipped; });
  TextOptions nan_record =
      with([](TextOptions& o) { o.segments = SegmentHeaders::kNaNRecord; });
  TextOptions unix_time =
      with([](TextOptions& o) { o.time_unit = TimeUnit::kUnix; });
  TextOptions mjd = with([](TextOptions& o) { o.time_unit = TimeUnit::kMjd; });
  const LineVerdict point = LineVerdict::kPoint;
  const LineVerdict bad = LineVerdict::kBad;
  // Times are worked out by hand: 1970-01-02T00:00:01Z is one day and one second after the Unix
  // epoch, 86400 + 1 = 86401. Modified Julian days start at midnight of 1858-11-17, so noon of the
  // 18th is 1.5. Only X takes a time, and a plain number there is still read as it stands. 2023
  // has no 29 February, so that date is bad, while a leap second gets a verdict of its own.
  return {
      {"; separates", "1;2", semicolon, point, 1, 2},
      {"blanks around a field are not part of it", " 1 ; 2 ", semicolon, point,
       1, 2},
      {"two in a row hold an empty field", "1;;2", semicolon, bad, 0, 0},
      {"a comma is no separator then", "1,2", semicolon, bad, 0, 0},
      {"quotes still hold the separator", "\"1\";\"2\"", semicolon, point, 1,
       2},
      {"text after a quoted field", "\"1\"x;2", semicolon, bad, 0, 0},
      {"a tab separates, blanks pad", "1 \t 2", tab, point, 1, 2},
      {"a blank does not separate with a tab chosen", "1 2", tab, bad, 0, 0},
      {"decimal commas and ';' between fields", "1,5;-0,25", comma, point, 1.5,
       -0.25},
      {"a decimal comma, chosen delimiter", "1,5|2", comma_pipe, point, 1.5, 2},
      {"no point where the comma is decimal", "1.5;2", comma, bad, 0, 0},
      {"no thousands separator", "1.234,5;2", comma, bad, 0, 0},
      {"two decimal commas", "1,2,3;4", comma, bad, 0, 0},
      {"exponents and names with a decimal comma", "1,5e3;nan", comma, point,
       1500, kNaN},
      {"R's NA is NaN", "1,NA", na, point, 1, kNaN},
      {"an empty field named missing", "1,", na, point, 1, kNaN},
      {"quoted NA", "\"NA\",2", na, point, kNaN, 2},
      {"na is another text", "1,na", na, bad, 0, 0},
      {"a missing record skipped", "1,NA", na_skip,
       LineVerdict::kMissingSkipped, 0, 0},
      {"a whole record is kept", "1,2", na_skip, point, 1, 2},
      {"nan is read, not missing", "1,nan", na_skip, point, 1, kNaN},
      {"a segment header is refused", "> -Z1", TextOptions{}, bad, 0, 0},
      {"skipped", "> -Z1", skip, LineVerdict::kNoPoint, 0, 0},
      {"after blanks", "  >", skip, LineVerdict::kNoPoint, 0, 0},
      {"as GMT's NaN record", ">", nan_record, point, kNaN, kNaN},
      {"a time in X", "1970-01-02T00:00:01Z 5", unix_time, point, 86401, 5},
      {"a number in X of a time unit", "12.5 5", unix_time, point, 12.5, 5},
      {"a time in Y is no number", "1 1970-01-01", unix_time, bad, 0, 0},
      {"a time in days", "1858-11-18T12:00 1", mjd, point, 1.5, 1},
      {"a leap second", "2016-12-31T23:59:60Z 1", unix_time,
       LineVerdict::kLeapSecond, 0, 0},
      {"no such day", "2023-02-29 1", unix_time, bad, 0, 0},
  };
}

// The columns stay at their default of 0 in all these cases, so each line must have exactly two
// fields.
TEST(ReadPointLine, OptionsForOtherConventions) {
  for (const OptionCase& c : option_cases()) {
    SCOPED_TRACE(c.name);
    Point point{0, 0};
    LineVerdict verdict = read_point_line(c.line, c.options, &point);
    EXPECT_EQ(static_cast<int>(c.verdict), static_cast<int>(verdict));
    if (c.verdict == LineVerdict::kPoint && verdict == c.verdict) {
      EXPECT_EQ(bits(c.x), bits(point.x));
      EXPECT_EQ(bits(c.y), bits(point.y));
    }
  }
}

// One ASCII character is accepted unless it already has a meaning in a line: a digit, sign, point
// or exponent letter belongs to numbers, and quotes, # and the line ends have their own roles.
// "\xC3" is a byte outside ASCII.
TEST(ParseDelimiter, Cases) {
  struct {
    const char* text;
    bool accepted;
  } const cases[] = {
      {";", true},   {"|", true},     {"\t", true}, {" ", true},
      {":", true},   {",", true},     {"", false},  {";;", false},
      {"\"", false}, {"#", false},    {"+", false}, {"-", false},
      {".", false},  {"1", false},    {"e", false}, {"\n", false},
      {"\r", false}, {"\xC3", false},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char delimiter = 0;
    // Only acceptance is checked here. The character that is stored is not compared.
    EXPECT_EQ(c.accepted, parse_delimiter(c.text, &delimiter));
  }
}

// All that a TextPointReader tells about one text, gathered so that two readings of the same text
// can be compared.
struct Reading {
  bool accepted = false;
  std::vector<Point> points;
  // Counts from 1, and blank lines, comments and the header count too. 0 means that no line was
  // refused.
  std::uint64_t bad_line = 0;
  LineVerdict verdict = LineVerdict::kPoint;
  bool carriage_return_lines = false;
  std::uint64_t skipped = 0;
};

// How a text is cut into the pieces it arrives in.
enum class Pieces { kWhole, kBytes, kRandom };

// Feeds the text as the options say and then asks the reader for its findings. |random| is used
// only for kRandom and must not be null then.
Reading read_all(const std::string& text, const TextOptions& options,
                 Pieces pieces = Pieces::kWhole,
                 std::mt19937_64* random = nullptr) {
  TextPointReader reader(options);
  Reading reading;
  // Returning true asks the reader to go on. No test here stops it from this side.
  auto emit = [&](Point point) {
    reading.points.push_back(point);
    return true;
  };
  std::size_t at = 0;
  bool going = true;
  while (going && at < text.size()) {
    // Random pieces are 1 to 7 bytes long, short enough to cut inside numbers, quotes and CR LF
    // pairs.
    std::size_t piece = pieces == Pieces::kBytes    ? 1
                        : pieces == Pieces::kRandom ? 1 + (*random)() % 7
                                                    : text.size() - at;
    // The last piece must not reach past the end of the text.
    piece = std::min(piece, text.size() - at);
    going = reader.feed(text.data() + at, piece, emit);
    at += piece;
  }
  // finish() runs only if no feed() failed, so a refusal stays the last word. It is needed because
  // a last line without a line end becomes a point only there.
  reading.accepted = going && reader.finish(emit);
  reading.bad_line = reader.bad_line();
  reading.verdict = reader.bad_verdict();
  reading.carriage_return_lines = reader.carriage_return_lines();
  reading.skipped = reader.skipped_records();
  return reading;
}

// The first record lacks Y and the second lacks X. Both count as skipped, the header does not, and
// only (3, 3) remains.
TEST(TextPointReader, CountsTheRecordsSkippedForAMissingValue) {
  TextOptions options;
  options.header = true;
  options.x_column = 2;
  options.y_column = 3;
  options.missing = {"NA"};
  options.missing_skip = true;
  Reading reading = read_all(
      "\"\",\"x\",\"y\"\n\"1\",1,NA\n\"2\",NA,2\n\"3\",3,3\n", options);
  EXPECT_TRUE(reading.accepted);
  ASSERT_EQ(1u, reading.points.size());
  EXPECT_EQ(3, reading.points[0].x);
  EXPECT_EQ(2u, reading.skipped);
}

// A whole text and what the reader must say of it, whichever way it is cut.
struct FileCase {
  const char* name;
  std::string text;
  TextOptions options;
  std::size_t points;      // read before the end or the refusal
  std::uint64_t bad_line;  // 0: accepted
  LineVerdict verdict;     // of the refusal
  bool carriage_return_lines;
};

// The options are named after the writers whose texts they fit, and several cases share them.
std::vector<FileCase> file_cases() {
  TextOptions plain;
  TextOptions header;
  header.header = true;
  TextOptions pandas;  // the index in column 1
  pandas.header = true;
  pandas.x_column = 2;
  pandas.y_column = 3;
  // With two columns chosen, a line may be wider than two fields, so the carriage return cannot be
  // caught merely by counting fields.
  TextOptions first_two;
  first_two.x_column = 1;
  first_two.y_column = 2;
  // The line is all digits, so its length is the only thing that can be wrong with it.
  const std::string long_line(kLongestLine + 10, '7');
  const LineVerdict point = LineVerdict::kPoint;
  const LineVerdict bad = LineVerdict::kBad;
  const LineVerdict too_long = LineVerdict::kTooLong;
  const LineVerdict lone_cr = LineVerdict::kLoneCarriageReturn;
  const LineVerdict lf_in_cr = LineVerdict::kLineFeedInCarriageReturnText;
  return {
      {"numpy.savetxt",
       "1.000000000000000000e+00 2.000000000000000000e+00\n"
       "nan inf\n",
       plain, 2, 0, point, false},
      {"numpy.savetxt with a header", "# x y\n1 2\n3 4\n", plain, 2, 0, point,
       false},
      {"pandas.to_csv with its index", ",x,y\n0,1.0,2.0\n1,3.5,nan\n", pandas,
       2, 0, point, false},
      {"R write.csv", "\"\",\"x\",\"y\"\n\"1\",1,2\n\"2\",3,4\n", pandas, 2, 0,
       point, false},
      {"a spreadsheet's CSV: byte-order mark, header, CR LF",
       "\xEF\xBB\xBFx,y\r\n1,2\r\n3,4\r\n", header, 2, 0, point, false},
      {"a byte-order mark before data",
       "\xEF\xBB\xBF"
       "1 2\n",
       plain, 1, 0, point, false},
      {"no line feed at the end", "1 2\n3 4", plain, 2, 0, point, false},
      {"a header is refused unless skipped", "x,y\n1,2\n", plain, 0, 1, bad,
       false},
      {"the bad line is named", "1 2\n\n# c\n3 4\nabc 1\n5 6\n", plain, 2, 5,
       bad, false},
      {"a line longer than any point's", "1 2\n" + long_line + " 1\n", plain, 1,
       2, too_long, false},
      {"a long last line without a line feed", "1 2\n" + long_line, plain, 1, 2,
       too_long, false},

      // A carriage return ends a line only right before a line feed.
      {"a carriage return between two numbers", "1\r2\n", plain, 0, 1, lone_cr,
       false},
      {"one between the points of wider text", "1,2\r3,4\n", first_two, 0, 1,
       lone_cr, false},
      {"one inside a later line", "1 2\n3 4\n5\r6\n", plain, 2, 3, lone_cr,
       false},
      {"one after the last line", "1 2\n3 4\r", plain, 1, 2, lone_cr, false},
      {"one inside quotes, which do not join lines", "\"1\r\",2\n", plain, 0, 1,
       lone_cr, false},
      {"one in the header, which is a line too", "x\ry\n1 2\n", header, 0, 1,
       lone_cr, false},

      // Text whose lines end in a carriage return alone, as classic Mac OS
      // wrote them.
      {"classic Mac OS lines", "1,2\r3,4\r5,6\r", first_two, 3, 0, point, true},
      {"its spreadsheet's CSV: byte-order mark and header",
       "\xEF\xBB\xBFx,y\r1,2\r3,4\r", header, 2, 0, point, true},
      {"without a carriage return at the end", "1 2\r3 4", plain, 2, 0, point,
       true},
      {"one line", "1 2\r", plain, 1, 0, point, true},
      {"blank lines", "\r\r1 2\r\r", plain, 1, 0, point, true},
      {"a bad first line is named", "abc\r1 2\r", plain, 0, 1, bad, true},
      {"an unclosed quote ends with its line", "\"1\",2\r\"3\r\",4\r", plain, 1,
       2, bad, true},
      {"a line feed among them", "1 2\r3 4\r5 6\n7 8\r", plain, 2, 3, lf_in_cr,
       true},
      {"a CR LF among them", "1 2\r3 4\r5 6\r\n", plain, 2, 3, lf_in_cr, true},
      {"a long second line", "1 2\r" + long_line, plain, 1, 2, too_long, true},
  };
}

TEST(TextPointReader, FilesInTheirWritersForms) {
  // The seed is fixed so that a failure comes back on the next run. The cases share the generator,
  // so a case's cuts depend on those before it.
  std::mt19937_64 random(7);
  for (const FileCase& c : file_cases()) {
    SCOPED_TRACE(c.name);
    // The reading in one piece is checked against the table and then serves as the measure for the
    // cut ones.
    Reading whole = read_all(c.text, c.options);
    EXPECT_EQ(c.bad_line == 0, whole.accepted);
    EXPECT_EQ(c.points, whole.points.size());
    EXPECT_EQ(c.bad_line, whole.bad_line);
    EXPECT_EQ(static_cast<int>(c.verdict), static_cast<int>(whole.verdict));
    EXPECT_EQ(c.carriage_return_lines, whole.carriage_return_lines);
    // However the text is cut into pieces, it reads the same: cut after
    // every byte, a carriage return is always the last of its piece.
    if (c.text.size() < 1000) {
      // Texts with an overlong line are left out here and read in one piece only.
      for (Pieces pieces : {Pieces::kBytes, Pieces::kRandom}) {
        SCOPED_TRACE(pieces == Pieces::kBytes ? "bytes" : "random pieces");
        Reading cut = read_all(c.text, c.options, pieces, &random);
        EXPECT_EQ(whole.accepted, cut.accepted);
        // The number of points is compared, not their values.
        EXPECT_EQ(whole.points.size(), cut.points.size());
        EXPECT_EQ(whole.bad_line, cut.bad_line);
        EXPECT_EQ(static_cast<int>(whole.verdict),
                  static_cast<int>(cut.verdict));
        EXPECT_EQ(whole.carriage_return_lines, cut.carriage_return_lines);
      }
    }
  }
}

// Two columns from 1 to 1000 are taken, in either order, and both may be the same: 1,1001 and 0,1
// lie just outside. Neither one number nor three will do.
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
