// The hint beside a refused line names the option that would read it,
// and only where the line suggests one.

#include "line_hints.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs a table of refused lines through hint_for_line, each with its line number and the options
// in force. hint_cases() builds the option sets and the rows, and the one test walks the rows,
// checking that the hint contains the expected text or that there is no hint at all. Rows share no
// state, so one can be added or dropped alone.
struct HintCase {
  const char* name;
  const char* line;
  std::uint64_t number;
  TextOptions options;
  const char* hint;  // a part of the hint; "" for none
};

std::vector<HintCase> hint_cases() {
  TextOptions plain;
  TextOptions header;
  header.header = true;
  TextOptions semicolon;
  semicolon.delimiter = ';';
  TextOptions decimal_comma;
  decimal_comma.decimal_comma = true;
  TextOptions columns;
  // Columns count from 1 as well: in "0,1.0," X is 1.0 and Y is the empty third field, which draws
  // --missing ''.
  columns.x_column = 2;
  columns.y_column = 3;
  TextOptions skip;
  skip.segments = SegmentHeaders::kSkipped;
  TextOptions time;
  time.time_unit = TimeUnit::kMjd;
  return {
      {"a header", "x,y", 1, plain, "-H skips"},
      {"words after the first line are no header", "x,y", 2, plain, ""},
      {"a spreadsheet's header", "x;y", 1, plain, "-H skips"},
      {"a GMT segment header", "> -Z1", 3, plain, "--segments skip"},
      {"';' between fields", "1;2", 2, plain, "-d ';'"},
      {"and decimal commas", "1,5;2,5", 2, plain, "--decimal-comma"},
      {"a clock's colon is no separator", "12:30 5", 2, plain, ""},
      {"'|' between fields", "1|2", 2, plain, "-d '|'"},
      {"a decimal comma where ';' is chosen", "1,5;2", 2, semicolon,
       "--decimal-comma"},
      {"a point where decimal commas are read", "1.5;2", 2, decimal_comma,
       "neither thousands separators nor decimal points"},
      {"R's NA", "1,NA", 2, plain, "--missing 'NA'"},
      {"pandas' empty field", "0,1.0,", 2, columns, "--missing ''"},
      {"a time stamp", "2024-03-01T12:00:00Z,1", 2, plain, "--time-unit"},
      {"pandas' time stamp in comma-separated text", "2024-03-01 12:30:00,2", 2,
       time, "-d ','"},
      {"a time stamp that is not one", "2024-02-30,1", 2, time, ""},
      {"more than two fields", "1 2 3", 2, plain, "-c I,J"},
      {"too few fields", "1", 2, plain, ""},
      {"a word in the data", "1,abc", 5, plain, ""},
      {"a header that -H would skip was skipped", "a,b", 2, header, ""},
      {"a segment header with --segments given is no segment header", "1 >", 2,
       skip, ""},
  };
}

TEST(HintForLine, NamesTheOptionThatWouldReadTheLine) {
  for (const HintCase& c : hint_cases()) {
    SCOPED_TRACE(c.name);
    std::string hint = hint_for_line(c.line, c.number, c.options);
    // find("") succeeds at 0 in every string, so a row that expects no hint has to compare the
    // whole string; the substring search would pass whatever the hint said.
    if (std::string(c.hint).empty())
      EXPECT_EQ("", hint);
    else
      EXPECT_NE(std::string::npos, hint.find(c.hint)) << hint;
  }
}

}  // namespace
