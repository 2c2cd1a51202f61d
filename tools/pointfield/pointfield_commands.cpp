/*
 * Packs text coordinates into fixed-size binary records, dumps such records back as text, and
 * summarises a field of them. Each command reads its whole input into memory first, and pack and
 * dump write only once all their output is built, so a bad line in pack leaves the output
 * untouched. Dump and info share read_field, which splits the records into an x and a y column and
 * counts leftover bytes. Given a width, info also plans the stepping over the x column and counts
 * the intervals that hold points.
 */
#include "pointfield_commands.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "coordinate_text.h"
#include "point_field/point_field.h"
#include "point_field/whole_files.h"
#include "transform/field_scans.h"
#include "transform/stepping_plan.h"

namespace {

bool is_standard(const char* name) { return std::strcmp(name, "-") == 0; }

const char* shown(const char* name, const char* standard) {
  return is_standard(name) ? standard : name;
}

// The whole of a file, or of standard input for "-".
bool read_input(const char* name, std::string* bytes) {
  bool read =
      is_standard(name) ? read_to_end(0, bytes) : read_whole_file(name, bytes);
  if (!read)
    std::fprintf(stderr, "pointfield: %s: %s\n", shown(name, "standard input"),
                 std::strerror(errno));
  return read;
}

// Writes |bytes| to standard output, or to a temporary file beside |name|
// that is renamed into place only once everything is written.
bool write_output(const char* name, const std::string& bytes) {
  // Standard output has no name to rename into place, so a failure here can leave part of the
  // bytes already written.
  if (is_standard(name)) {
    if (!write_all(1, bytes.data(), bytes.size())) {
      std::fprintf(stderr, "pointfield: standard output: %s\n",
                   std::strerror(errno));
      return false;
    }
    return true;
  }
  if (!write_file_in_place(name, bytes)) {
    std::fprintf(stderr, "pointfield: %s: %s\n", name, std::strerror(errno));
    return false;
  }
  return true;
}

// Two parallel columns: xs[i] and ys[i] belong to the same point, so both must keep the same
// length and order.
struct Field {
  std::vector<double> xs;
  std::vector<double> ys;
  std::size_t trailing = 0;
};

bool read_field(const char* name, Field* field) {
  std::string bytes;
  if (!read_input(name, &bytes))
    return false;
  // Integer division drops an incomplete last record: n full records and r extra bytes give a
  // count of n and a trailing of r, which is reported and is no failure.
  std::size_t count = bytes.size() / kRecordBytes;
  field->trailing = bytes.size() % kRecordBytes;
  field->xs.resize(count);
  field->ys.resize(count);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < count; ++i) {
    Point point = decode_record(data + i * kRecordBytes);
    field->xs[i] = point.x;
    field->ys[i] = point.y;
  }
  return true;
}

// Splits a line into its two coordinate texts: blanks and tabs separate,
// and so does one comma with blanks around it.
bool split_pair(std::string_view line, std::string_view* first,
                std::string_view* second) {
  // Counting the carriage return as a blank lets lines ending in CR LF through, since the caller
  // cuts only at the line feed.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  auto skip = [&](std::size_t at) {
    while (at < line.size() && blank(line[at]))
      ++at;
    return at;
  };
  auto word_end = [&](std::size_t at) {
    while (at < line.size() && !blank(line[at]) && line[at] != ',')
      ++at;
    return at;
  };
  std::size_t begin = skip(0);
  std::size_t end = word_end(begin);
  *first = line.substr(begin, end - begin);
  std::size_t at = skip(end);
  // At most one comma is taken. In "1,,2" the second word then begins at the second comma, comes
  // out empty, and the line is refused.
  if (at < line.size() && line[at] == ',')
    at = skip(at + 1);
  begin = at;
  end = word_end(begin);
  *second = line.substr(begin, end - begin);
  // Only blanks may follow the second word, so "1 2 3" and "1 2," are both refused.
  return !first->empty() && !second->empty() && skip(end) == line.size();
}

}  // namespace

int pack_command(const char* input, const char* output) {
  std::string text;
  if (!read_input(input, &text))
    return 1;
  std::string bytes;
  std::size_t line_number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    std::string_view line(text.data() + at, end - at);
    // On a last line without a line feed this becomes text.size() + 1, which still ends the loop.
    at = end + 1;
    // Counted before comments and blank lines are skipped, so the number in an error message
    // matches the line in the input.
    ++line_number;
    if (std::size_t comment = line.find('#'); comment != std::string::npos)
      line = line.substr(0, comment);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos)
      continue;
    std::string_view x_text;
    std::string_view y_text;
    double x = 0;
    double y = 0;
    // Parsing starts only once the split has succeeded; the first line that fails ends the command
    // before anything is written.
    if (!split_pair(line, &x_text, &y_text) || !parse_coordinate(x_text, &x) ||
        !parse_coordinate(y_text, &y)) {
      std::fprintf(stderr,
                   "pointfield: %s:%zu: expected two numbers, got '%.*s'\n",
                   shown(input, "standard input"), line_number,
                   static_cast<int>(line.size()), line.data());
      return 1;
    }
    unsigned char record[kRecordBytes];
    encode_record({x, y}, record);
    bytes.append(reinterpret_cast<const char*>(record), kRecordBytes);
  }
  return write_output(output, bytes) ? 0 : 1;
}

int dump_command(const char* input, const char* output) {
  Field field;
  if (!read_field(input, &field))
    return 1;
  std::string text;
  for (std::size_t i = 0; i < field.xs.size(); ++i) {
    text += format_coordinate(field.xs[i]);
    text += ' ';
    text += format_coordinate(field.ys[i]);
    text += '\n';
  }
  if (!write_output(output, text))
    return 1;
  // Leftover bytes bring a warning after the points are written, and the exit status stays 0.
  if (field.trailing != 0)
    std::fprintf(stderr,
                 "pointfield: %s: %zu trailing bytes hold no complete point\n",
                 shown(input, "standard input"), field.trailing);
  return 0;
}

namespace {

// NaN bounds mean that no number has been seen yet; they stay NaN for an empty axis or one holding
// nothing but NaN.
struct AxisSummary {
  double low = std::nan("");
  double high = std::nan("");
  std::size_t nans = 0;
  std::size_t infinities = 0;
};

AxisSummary summarise(const std::vector<double>& values) {
  AxisSummary summary;
  for (double value : values) {
    if (std::isnan(value)) {
      ++summary.nans;
      continue;
    }
    if (std::isinf(value))
      ++summary.infinities;
    // A comparison with NaN is false, so the negated form lets the first number replace the
    // initial NaN. For 3 then 1, low goes NaN, 3, 1 while high goes NaN, 3 and stays. Infinities
    // are counted but still take part in the bounds.
    if (!(summary.low <= value))
      summary.low = value;
    if (!(summary.high >= value))
      summary.high = value;
  }
  return summary;
}

void print_axis(const char* name, const AxisSummary& axis) {
  std::printf("%s: %s .. %s, NaN: %zu, infinite: %zu\n", name,
              format_coordinate(axis.low).c_str(),
              format_coordinate(axis.high).c_str(), axis.nans, axis.infinities);
}

}  // namespace

int info_command(const char* input, const char* width_text) {
  double width = 0;
  // Written as !(width >= 0) so that NaN is refused along with negative widths; zero passes.
  if (width_text != nullptr &&
      (!parse_coordinate(width_text, &width) || !(width >= 0))) {
    std::fprintf(stderr, "pointfield: width '%s' is not a number >= 0\n",
                 width_text);
    return 2;
  }
  Field field;
  if (!read_field(input, &field))
    return 1;
  std::printf("points: %zu\ntrailing bytes: %zu\n", field.xs.size(),
              field.trailing);
  print_axis("x", summarise(field.xs));
  print_axis("y", summarise(field.ys));
  bool sorted = true;
  // Equal neighbours count as sorted, and only a strict descent ends the loop. An empty or
  // single-point field is sorted.
  for (std::size_t i = 1; i < field.xs.size() && sorted; ++i)
    sorted = !(field.xs[i] < field.xs[i - 1]);
  std::printf("x sorted: %s\n", sorted ? "yes" : "no");
  if (width_text == nullptr || field.xs.empty())
    return 0;

  // The bounds and the stepping exactly as velmarit takes them.
  double min_x = 0;
  double max_x = 0;
  find_x_bounds(&min_x, &max_x, field.xs.data(),
                static_cast<long>(field.xs.size()));
  std::printf("velmarit bounds: %s .. %s\n", format_coordinate(min_x).c_str(),
              format_coordinate(max_x).c_str());
  // Stops before planning when a bound is infinite; this is a valid answer, so the status is 0.
  if (std::isinf(min_x) || std::isinf(max_x)) {
    std::printf("intervals: none, the X bounds are not finite\n");
    return 0;
  }
  SteppingPlan plan;
  if (build_stepping_plan(min_x, max_x, width, &plan) != 0) {
    std::fprintf(stderr, "pointfield: the stepping could not be planned\n");
    return 1;
  }
  std::vector<std::uint64_t> occupied;
  for (double x : field.xs) {
    std::uint64_t k = locate_interval(plan, x);
    if (k != kNoInterval)
      occupied.push_back(k);
  }
  // std::unique drops only adjacent repeats, hence the sort: 5, 2, 5 becomes 2, 5, 5 and then 2,
  // 5, giving two occupied intervals.
  std::sort(occupied.begin(), occupied.end());
  occupied.erase(std::unique(occupied.begin(), occupied.end()), occupied.end());
  std::printf("intervals stepped: %llu\noccupied: %zu\n",
              static_cast<unsigned long long>(plan.interval_count),
              occupied.size());
  std::printf("left out: %s .. %s\n",
              format_coordinate(plan.final_lower).c_str(),
              format_coordinate(max_x).c_str());
  if (plan.stop == SteppingStop::kStalled)
    std::printf("stalls: yes, the width does not raise the lower bound %s\n",
                format_coordinate(plan.final_lower).c_str());
  else
    std::printf("stalls: no\n");
  return 0;
}
