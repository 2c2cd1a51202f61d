// Points written as text, as pack and bin --text read them.  One point a
// line; '#' outside quotes starts a comment, and blank lines pass.  A line
// is cut into fields by one comma (blanks around it allowed) or by a run of
// blanks and tabs, so "1 2", "1,2", "1 , 2" and "1\t2" are alike and
// "1,,2" has an empty field; with a chosen delimiter, by each one of it
// alone, blanks and tabs around a field not its own.  A field in double quotes
// (RFC 4180, a quote inside doubled) may hold blanks and commas, but never a
// line end: quotes do not join lines.  Without chosen columns a line holds
// exactly two fields, X and Y; with them, at least as many fields as the higher
// column, and the others are never looked at.  A UTF-8 byte-order mark before
// the first line is skipped, and so is the first line itself when the text has
// a header.
//
// Line ends.  A line ends in a line feed, with or without a carriage return
// right before it.  A carriage return anywhere else ends no field and no
// line: the line that holds it is refused.  The one exception is text whose
// lines all end in a carriage return alone, as classic Mac OS and its
// spreadsheets wrote them: when the first line end is a lone carriage
// return and the second is one too (or the text has no second), every line
// end must be a lone carriage return, and a line feed is refused instead.
// So "1\r2\n" is refused at line 1, and "1 2\r3 4\r" holds two points.

#ifndef VELMARIT_TOOLS_POINTFIELD_TEXT_POINTS_H_
#define VELMARIT_TOOLS_POINTFIELD_TEXT_POINTS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "iso_time.h"
#include "point_field/point_field.h"

// No line of a point's text comes near this; a longer line is refused
// without being held.
inline constexpr std::size_t kLongestLine = std::size_t{1} << 20;

// What a line that begins with '>', GMT's segment header, is.
enum class SegmentHeaders {
  kRefused,    // a bad line
  kSkipped,    // no point
  kNaNRecord,  // the point (NaN, NaN), as GMT's binary output writes it
};

struct TextOptions {
  bool header = false;  // the first line names the columns
  int x_column = 0;     // 1-based; 0: the line holds exactly two fields
  int y_column = 0;
  char delimiter = 0;          // 0: one comma or a run of blanks and tabs
  bool decimal_comma = false;  // numbers are written 1,5 (no point in them)
  // Fields that are these texts exactly (quotes taken off) are missing:
  // the quiet NaN, or with |missing_skip| no point at all.
  std::vector<std::string> missing;
  bool missing_skip = false;
  SegmentHeaders segments = SegmentHeaders::kRefused;
  TimeUnit time_unit = TimeUnit::kNone;  // X is an ISO 8601 time, or a number
};

// Reads "I,J", two column numbers from 1 to 1000, into |options|.
bool parse_columns(std::string_view text, TextOptions* options);

// Reads a delimiter: one byte that no number, quote, comment or line end
// holds (a tab, a blank, or punctuation other than " # + - .).
bool parse_delimiter(std::string_view text, char* delimiter);

// Every field of |line| as |options| cut it (quotes taken off); false when
// a quote is not closed or is followed by more than blanks.
bool line_fields(std::string_view line, const TextOptions& options,
                 std::vector<std::string_view>* fields);

// The delimiter in effect: the chosen one, else ';' for decimal commas,
// else 0 (a comma or blanks).
char delimiter_of(const TextOptions& options);

enum class LineVerdict {
  kPoint,    // *point holds the line's point
  kNoPoint,  // a blank line, a comment, the header, a skipped segment header
  kMissingSkipped,  // a chosen field is missing, and such records are skipped
  kBad,             // not a point: the wrong fields, or a field not a number
  kLeapSecond,      // X is a time at a 60th second
  kTooLong,         // longer than kLongestLine
  kLoneCarriageReturn,  // a carriage return inside a line of line-feed text
  kLineFeedInCarriageReturnText,  // a line feed where lines end in CR alone
};

// Reads points from text given in pieces of any size.
class TextPointReader {
 public:
  using Emit = std::function<bool(Point)>;  // false stops the reading

  explicit TextPointReader(const TextOptions& options) : options_(options) {}

  // Feeds the next |size| bytes and emits the point of every complete line.
  // Returns false at the first bad line (see bad_line()) or when |emit|
  // stopped it.
  bool feed(const char* data, std::size_t size, const Emit& emit);

  // The text has ended: the last line needs no line feed.
  bool finish(const Emit& emit);

  // After a refusal: the line's number (from 1), what was wrong, and its
  // start (at most kLongestLine bytes of it, unescaped; for a refused line
  // end, the text before it).
  std::uint64_t bad_line() const { return bad_line_; }

  LineVerdict bad_verdict() const { return bad_verdict_; }

  std::string_view bad_text() const { return bad_text_; }

  // True once the text is known to end its lines in a lone carriage return.
  bool carriage_return_lines() const {
    return line_ends_ == LineEnds::kCarriageReturn;
  }

  // The records left out for a missing value so far.
  std::uint64_t skipped_records() const { return skipped_; }

  const TextOptions& options() const { return options_; }

  // What a good line needs, for messages: "two numbers", or "numbers in
  // columns I and J".
  std::string expectation() const;

 private:
  // How the lines of the text end, as far as the text has shown.
  enum class LineEnds {
    kUnknown,              // no line end yet
    kLineFeed,             // a line feed, or CR LF
    kCarriageReturnFirst,  // the first line end was a lone CR; line 1 held
    kCarriageReturn,       // a lone CR, and so was the second line end
  };

  // What ended a line.
  enum class LineEnd {
    kLineFeed,
    kCarriageReturnLineFeed,
    kLoneCarriageReturn,
    kEndOfText,
  };

  bool end_line(std::string_view line, LineEnd end, const Emit& emit);
  bool keep_partial(std::string_view piece, const Emit& emit);
  bool take_line(std::string_view line, std::uint64_t number, const Emit& emit);
  bool take_held_line(const Emit& emit);
  bool refuse(LineVerdict verdict, std::uint64_t number, std::string_view text);

  TextOptions options_;
  std::string partial_;  // the start of a line that a later piece ends
  bool carriage_return_pending_ = false;  // partial_ was ended by a CR
  LineEnds line_ends_ = LineEnds::kUnknown;
  std::string held_;               // line 1, until its line end is known
  std::uint64_t lines_ended_ = 0;  // every line end so far, held ones too
  std::uint64_t bad_line_ = 0;
  std::uint64_t skipped_ = 0;
  LineVerdict bad_verdict_ = LineVerdict::kPoint;
  std::string bad_text_;
};

// The verdict on one line (no line end: a carriage return in it is a
// character like any other, so no field that holds it is a number) under
// |options|; the header and the byte-order mark are the reader's business,
// not this one's.
LineVerdict read_point_line(std::string_view line, const TextOptions& options,
                            Point* point);

#endif  // VELMARIT_TOOLS_POINTFIELD_TEXT_POINTS_H_
