// pointfield bin against a plain oracle: the stepping walked one step at a
// time, every point located by a search over the walked bounds, and each
// statistic taken by its definition over the members in file order.  Runs
// on many generated fields (NaN, inf, -0, subnormals, duplicates, sorted and
// unsorted), with --origin and --keep-last, every statistic in random
// combinations and orders, every format, 1, 3 and 8 workers, and a memory
// budget large enough for one pass or small enough to cut it into ranges.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "coordinate_text.h"
#include "interval_statistics.h"
#include "platform/memory_budget.h"
#include "pointfield_commands.h"
#include "support/exact_mean_reference.h"
#include "support/field_generators.h"
#include "support/test_support.h"
#include "text_format.h"
#include "transform/extended_precision.h"
#include "transform/interval_step.h"

namespace {

// Fields whose plain walk is longer than this are left to other tests.
constexpr std::size_t kMostWalkedIntervals = 200000;

struct BinRequest {
  double width = 0.0;
  std::vector<Statistic> statistics;
  std::optional<double> origin;
  bool keep_last = false;
  bool multiplied = false;  // --bounds multiplied
  bool exact_mean = false;  // --mean exact
  bool skip_nan = false;
  TextLayout layout = TextLayout::kCsv;
  bool header = true;
};

struct BinResult {
  int status = 0;
  std::vector<unsigned char> output;
  std::string report;  // standard error
};

std::string shortest(double value) {
  char text[40];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// The members of one interval's statistics, by their definitions.
struct Members {
  std::vector<Point> points;  // in file order
};

double plain_min(const std::vector<double>& values) {
  double least = values.front();
  for (double y : values)
    if (y < least || (y == least && std::signbit(y)))
      least = y;
  return least;
}

double plain_max(const std::vector<double>& values) {
  double greatest = values.front();
  for (double y : values)
    if (y > greatest || (y == greatest && !std::signbit(y)))
      greatest = y;
  return greatest;
}

double plain_std(const std::vector<double>& values) {
  if (values.size() < 2)
    return no_value();
  Extended mean{};
  Extended squares{};
  std::uint64_t n = 0;
  for (double y : values) {
    ++n;
    auto value = static_cast<Extended>(y);
    Extended delta = value - mean;
    mean += delta / static_cast<Extended>(n);
    squares += delta * (value - mean);
  }
  auto root =
      static_cast<double>(square_root(squares / static_cast<Extended>(n - 1)));
  return std::isnan(root) ? no_value() : root;
}

struct Cell {
  bool is_count;
  std::uint64_t count;
  double value;
};

std::vector<Cell> cells_of(const BinRequest& request, const Members& members,
                           double lower, double upper) {
  Extended sum_x{};
  Extended sum_y{};
  Extended sum_y_not_nan{};
  std::vector<double> xs;
  std::vector<double> values;
  for (Point point : members.points) {
    accumulate(&sum_x, point.x);
    accumulate(&sum_y, point.y);
    xs.push_back(point.x);
    if (!std::isnan(point.y)) {
      accumulate(&sum_y_not_nan, point.y);
      values.push_back(point.y);
    }
  }
  const std::uint64_t n = members.points.size();
  // The means by the request's rule, over the Y values that are not NaN
  // with --skip-nan; without it a NaN Y gives velmarit's NaN mean.
  double mean_x = mean_of(sum_x, n);
  double mean_y = mean_of(sum_y, n);
  if (request.exact_mean) {
    mean_x = reference_exact_mean(xs);
    if (values.size() == n)
      mean_y = reference_exact_mean(values);
  }
  if (request.skip_nan) {
    if (values.empty())
      mean_y = no_value();
    else if (request.exact_mean)
      mean_y = reference_exact_mean(values);
    else
      mean_y = mean_of(sum_y_not_nan, values.size());
  }
  std::vector<Cell> cells;
  auto number = [&](double value) { cells.push_back({false, 0, value}); };
  for (Statistic statistic : request.statistics) {
    switch (statistic) {
      case Statistic::kCount:
        cells.push_back({true, n, 0.0});
        break;
      case Statistic::kMean:
        number(mean_x);
        number(mean_y);
        break;
      case Statistic::kSum:
        number(static_cast<double>(sum_x));
        number(static_cast<double>(request.skip_nan ? sum_y_not_nan : sum_y));
        break;
      case Statistic::kMin:
        number(values.empty() ? no_value() : plain_min(values));
        break;
      case Statistic::kMax:
        number(values.empty() ? no_value() : plain_max(values));
        break;
      case Statistic::kMedian: {
        // median_of reorders what it is given, and std's Welford sum
        // depends on the order of the values: it gets a copy.
        std::vector<double> reordered = values;
        number(values.empty() ? no_value()
                              : median_of(reordered.data(), reordered.size()));
        break;
      }
      case Statistic::kStd:
        number(plain_std(values));
        break;
      case Statistic::kFirst:
        number(members.points.front().x);
        number(members.points.front().y);
        break;
      case Statistic::kLast:
        number(members.points.back().x);
        number(members.points.back().y);
        break;
      case Statistic::kLower:
        number(lower);
        break;
      case Statistic::kUpper:
        number(upper);
        break;
    }
  }
  return cells;
}

void append_row(const BinRequest& request, const std::vector<Cell>& cells,
                std::vector<unsigned char>* output) {
  if (request.layout == TextLayout::kNum) {
    auto value = [](const Cell& cell) {
      return cell.is_count ? static_cast<double>(cell.count) : cell.value;
    };
    std::vector<unsigned char> record =
        encode_points({{value(cells[0]), value(cells[1])}});
    output->insert(output->end(), record.begin(), record.end());
    return;
  }
  std::string text;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0)
      text += separator_of(request.layout);
    if (cells[i].is_count)
      text += std::to_string(cells[i].count);
    else
      append_coordinate(cells[i].value, &text);
  }
  text += '\n';
  output->insert(output->end(), text.begin(), text.end());
}

// The report's lines on what no interval took.
std::string left_out_report(const BinRequest& request, const std::string& shown,
                            double final_lower, double max_x,
                            std::uint64_t left_out) {
  if (request.keep_last && left_out == 0)
    return "";
  std::string stretch = request.keep_last
                            ? ""
                            : "left out: " + format_coordinate(final_lower) +
                                  " .. " + format_coordinate(max_x) + "; ";
  return "pointfield: " + shown + ": " + stretch + std::to_string(left_out) +
         " points in no interval\n";
}

// What bin --bounds multiplied must give: every point put in interval
// floor((x - origin) / width) as the idiom computes it, intervals 0 up to
// that of the largest X, K, excluded (included with --keep-last), and the
// bounds origin + k * width with one rounding.
BinResult multiplied_result(const BinRequest& request,
                            const std::vector<Point>& points,
                            const std::string& shown, double min_x,
                            double max_x, BinResult result,
                            const std::string& header) {
  const double origin = request.origin.value_or(min_x);
  auto interval_of = [&](double x) {
    return std::floor((x - origin) / request.width);
  };
  const double last = interval_of(max_x);
  if (last >= 0x1p53) {
    result.status = 1;
    return result;
  }
  std::map<double, Members> members;
  std::uint64_t left_out = 0;
  for (Point point : points) {
    const double k = interval_of(point.x);
    if (k >= 0 && (k < last || (request.keep_last && k == last)))
      members[k == 0 ? 0.0 : k].points.push_back(point);
    else
      ++left_out;
  }
  auto bound = [&](double k) { return std::fma(k, request.width, origin); };
  result.output.assign(header.begin(), header.end());
  for (const auto& [k, in] : members)
    append_row(request, cells_of(request, in, bound(k), bound(k + 1)),
               &result.output);
  result.report += left_out_report(
      request, shown, last >= 0 ? bound(last) : origin, max_x, left_out);
  return result;
}

// What bin must give, or nothing when the plain walk would be too long.
std::optional<BinResult> expected_result(const BinRequest& request,
                                         const std::vector<Point>& points,
                                         const std::string& shown) {
  BinResult result;
  std::string header;
  if (request.header && request.layout != TextLayout::kNum)
    header = header_line(column_names(request.statistics), request.layout);
  if (points.empty()) {
    result.output.assign(header.begin(), header.end());
    result.report = "pointfield: " + shown + ": no points\n";
    return result;
  }
  double min_x = points[0].x;
  double max_x = points[0].x;
  for (Point point : points) {
    if (min_x > point.x)
      min_x = point.x;
    if (point.x > max_x)
      max_x = point.x;
  }
  if (std::isnan(min_x)) {
    result.output.assign(header.begin(), header.end());
    result.report = "pointfield: " + shown +
                    ": the first X is NaN, so are the X bounds: no interval "
                    "is stepped (velmarit writes no point; GMT writes a NaN "
                    "record for each segment header: pack its text with "
                    "--segments skip)\n";
    return result;
  }
  if (std::isinf(min_x) || std::isinf(max_x)) {
    result.status = 1;
    return result;
  }
  // A NaN X after the first lies in no interval, and bin says so first.
  const bool later_nan = std::any_of(points.begin(), points.end(),
                                     [](Point p) { return p.x != p.x; });
  result.report = later_nan ? "pointfield: " + shown +
                                  ": a NaN X is in no interval and never an X "
                                  "bound: the bounds are those of the other "
                                  "points\n"
                            : "";
  if (request.multiplied)
    return multiplied_result(request, points, shown, min_x, max_x,
                             std::move(result), header);
  // The walk, one step at a time.
  std::vector<double> bounds = {request.origin.value_or(min_x)};
  double next = 0.0;
  std::optional<SteppingStop> stop;
  while (!(stop = take_step(bounds.back(), request.width, max_x, &next))) {
    if (bounds.size() > kMostWalkedIntervals)
      return std::nullopt;
    bounds.push_back(next);
  }
  const std::size_t stepped = bounds.size() - 1;
  const double final_lower = bounds.back();
  const std::size_t intervals = stepped + (request.keep_last ? 1 : 0);
  std::vector<Members> members(intervals);
  std::uint64_t left_out = 0;
  for (Point point : points) {
    if (point.x >= bounds.front() && point.x < final_lower) {
      auto after = std::upper_bound(bounds.begin(), bounds.end(), point.x);
      members[static_cast<std::size_t>(after - bounds.begin()) - 1]
          .points.push_back(point);
    } else if (request.keep_last && point.x >= final_lower &&
               point.x <= max_x) {
      members[stepped].points.push_back(point);
    } else {
      ++left_out;
    }
  }
  result.output.assign(header.begin(), header.end());
  for (std::size_t k = 0; k < intervals; ++k) {
    if (members[k].points.empty())
      continue;
    double upper = 0.0;
    if (k < stepped) {
      upper = bounds[k + 1];
    } else {
      double after = static_cast<double>(static_cast<Extended>(final_lower) +
                                         static_cast<Extended>(request.width));
      upper = after > final_lower ? after : max_x;
    }
    append_row(request, cells_of(request, members[k], bounds[k], upper),
               &result.output);
  }
  result.report +=
      left_out_report(request, shown, final_lower, max_x, left_out);
  if (stop == SteppingStop::kStalled)
    result.report +=
        "pointfield: " + shown + ": the width does not raise the lower bound " +
        format_coordinate(final_lower) + ": the stepping stalls there\n";
  return result;
}

const char* layout_name(TextLayout layout) {
  switch (layout) {
    case TextLayout::kCsv:
      return "csv";
    case TextLayout::kTsv:
      return "tsv";
    case TextLayout::kNum:
      return "num";
    case TextLayout::kTxt:
      break;
  }
  return "txt";
}

std::string statistics_text(const std::vector<Statistic>& statistics) {
  static const char* const kNames[] = {"count", "mean",   "sum",  "min",
                                       "max",   "median", "std",  "first",
                                       "last",  "lower",  "upper"};
  std::string text;
  for (Statistic statistic : statistics) {
    if (!text.empty())
      text += ',';
    text += kNames[static_cast<int>(statistic)];
  }
  return text;
}

BinResult run_bin(const BinRequest& request, const std::string& input,
                  const std::string& output) {
  std::vector<std::string> words = {"bin",
                                    "-w",
                                    shortest(request.width),
                                    "-s",
                                    statistics_text(request.statistics),
                                    "-f",
                                    layout_name(request.layout)};
  if (request.origin) {
    words.push_back("--origin");
    words.push_back(shortest(*request.origin));
  }
  if (request.keep_last)
    words.push_back("--keep-last");
  if (request.multiplied) {
    words.push_back("--bounds");
    words.push_back("multiplied");
  }
  if (request.exact_mean) {
    words.push_back("--mean");
    words.push_back("exact");
  }
  if (request.skip_nan)
    words.push_back("--skip-nan");
  if (!request.header)
    words.push_back("--no-header");
  words.push_back(input);
  words.push_back(output);
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  BinResult result;
  testing::internal::CaptureStderr();
  result.status = bin_main(static_cast<int>(words.size()), argv.data());
  result.report = testing::internal::GetCapturedStderr();
  if (result.status == 0)
    result.output = read_bytes(output);
  return result;
}

double word_as_double(std::uint64_t word) {
  return std::bit_cast<double>(word);
}

// Spices a generated field with what the statistics must get right: NaN
// and infinite Y values, -0 and subnormal coordinates, duplicated points,
// NaN X values after the first, and sometimes sorts it by X.
void season(std::mt19937_64& random, std::vector<Point>* points) {
  const double specials[] = {
      word_as_double(0x7FF8000000000000),  // the canonical NaN
      word_as_double(0xFFF4000000000001),  // a signalling NaN with a payload
      HUGE_VAL,
      -HUGE_VAL,
      -0.0,
      0.0,
      word_as_double(1),  // the least subnormal
      word_as_double(0x800FFFFFFFFFFFFF),
  };
  for (Point& point : *points) {
    std::uint64_t word = random();
    if (word % 16 == 0)
      point.y = specials[(word >> 8) % 8];
    else if (word % 16 == 1 && point.x == 0.0)
      point.x = -0.0;
  }
  if (!points->empty() && random() % 4 == 0) {
    std::size_t copies = random() % points->size() + 1;
    for (std::size_t i = 0; i < copies; ++i)
      points->push_back((*points)[random() % points->size()]);
  }
  if (points->size() > 1 && random() % 8 == 0)
    (*points)[1 + random() % (points->size() - 1)].x =
        word_as_double(0x7FF8000000000000);
  if (random() % 3 == 0)
    std::stable_sort(points->begin(), points->end(),
                     [](Point a, Point b) { return a.x < b.x; });
}

BinRequest random_request(std::mt19937_64& random, double width,
                          const std::vector<Point>& points) {
  BinRequest request;
  request.width = width;
  std::uint64_t word = random();
  request.keep_last = word % 3 == 0;
  request.header = (word >> 2) % 5 != 0;
  request.multiplied = (word >> 40) % 3 == 0;
  request.exact_mean = (word >> 44) % 4 == 0;
  request.skip_nan = (word >> 48) % 4 == 0;
  if ((word >> 5) % 5 == 0 && !points.empty() && std::isfinite(points[0].x)) {
    // An origin a little below, at or above the first X.
    double shift = static_cast<double>(static_cast<int>((word >> 8) % 7) - 3);
    request.origin = points[0].x + shift * width;
    if (!std::isfinite(*request.origin))
      request.origin.reset();
  }
  std::vector<Statistic> all = {
      Statistic::kCount, Statistic::kMean,  Statistic::kSum,
      Statistic::kMin,   Statistic::kMax,   Statistic::kMedian,
      Statistic::kStd,   Statistic::kFirst, Statistic::kLast,
      Statistic::kLower, Statistic::kUpper};
  std::shuffle(all.begin(), all.end(), random);
  switch ((word >> 12) % 4) {
    case 0: {
      // num: two columns.
      request.layout = TextLayout::kNum;
      static const std::vector<std::vector<Statistic>> kPairs = {
          {Statistic::kMean},
          {Statistic::kLower, Statistic::kMedian},
          {Statistic::kCount, Statistic::kStd},
          {Statistic::kFirst},
          {Statistic::kMin, Statistic::kMax},
          {Statistic::kSum},
          {Statistic::kUpper, Statistic::kCount},
      };
      request.statistics = kPairs[(word >> 16) % kPairs.size()];
      return request;
    }
    case 1:
      request.layout = TextLayout::kTsv;
      break;
    default:
      request.layout = TextLayout::kCsv;
      break;
  }
  // The state bin keeps follows the statistics: count and mean alone
  // often, so that the cheap state is met as often as the full one.
  if ((word >> 20) % 3 == 0)
    request.statistics = {Statistic::kCount, Statistic::kMean};
  else
    request.statistics.assign(
        all.begin(), all.begin() + 1 + static_cast<long>((word >> 24) % 11));
  return request;
}

struct Setting {
  unsigned workers;
  std::size_t budget;  // 0: the machine's
};

// Runs bin on |input| with |setting| and holds it to |expected|, byte for
// byte; *compared says whether the two were compared (bin succeeded).
void expect_bin_as_expected(const BinRequest& request, const std::string& input,
                            const Setting& setting, const BinResult& expected,
                            const std::filesystem::path& scratch,
                            bool* compared) {
  *compared = false;
  FixedWorkerCount workers(setting.workers);
  set_memory_budget_bytes(setting.budget);
  BinResult got = run_bin(request, input, (scratch / "out").string());
  set_memory_budget_bytes(0);
  ASSERT_EQ(expected.status, got.status) << got.report;
  if (expected.status != 0)
    return;
  const std::string wanted(expected.output.begin(), expected.output.end());
  const std::string written(got.output.begin(), got.output.end());
  if (wanted != written) {
    // The first line that differs, not the whole of a long output.
    std::size_t at = 0;
    while (at < std::min(wanted.size(), written.size()) &&
           wanted[at] == written[at])
      ++at;
    const std::size_t line = wanted.rfind('\n', at) + 1;
    FAIL() << "output differs from byte " << at << ": expected \""
           << wanted.substr(line, wanted.find('\n', at) - line) << "\", got \""
           << written.substr(line, written.find('\n', at) - line) << "\"";
  }
  ASSERT_EQ(expected.report, got.report);
  *compared = true;
}

// The options of |request| as bin's command line gives them, and the
// setting of the run, for a trace.
std::string describe(const BinRequest& request, const Setting& setting) {
  return "-s " + statistics_text(request.statistics) + " -f " +
         layout_name(request.layout) + " -w " + shortest(request.width) +
         (request.keep_last ? " --keep-last" : "") +
         (request.multiplied ? " --bounds multiplied" : "") +
         (request.exact_mean ? " --mean exact" : "") +
         (request.skip_nan ? " --skip-nan" : "") +
         (request.origin ? " --origin " + shortest(*request.origin) : "") +
         (request.header ? "" : " --no-header") + ", " +
         std::to_string(setting.workers) + " workers, budget " +
         std::to_string(setting.budget);
}

struct DrawnCase {
  GeneratedCase field;
  BinRequest request;
};

// A generated field of |size| points, seasoned, and a random request over
// its width; nothing for a width bin refuses (not above 0, or infinite).
std::optional<DrawnCase> draw_case(std::mt19937_64& random, std::size_t size,
                                   double target_intervals) {
  GeneratedCase field = generate_case(random, size, target_intervals);
  if (!(field.width > 0) || std::isinf(field.width))
    return std::nullopt;
  season(random, &field.points);
  BinRequest request = random_request(random, field.width, field.points);
  return DrawnCase{std::move(field), std::move(request)};
}

// Writes |points| as the field in |scratch|, works out what bin must give
// for |request| and holds bin with |setting| to it, traced as |name| and
// the request.  *compared says whether the two were compared: not where
// the oracle's walk would be too long, nor where bin failed as it must.
void expect_bin_on_field(const BinRequest& request,
                         const std::vector<Point>& points,
                         const Setting& setting, const std::string& name,
                         const std::filesystem::path& scratch, bool* compared) {
  *compared = false;
  const std::string input = (scratch / "field.num").string();
  write_points(input, points);
  std::optional<BinResult> expected = expected_result(request, points, input);
  if (!expected)
    return;
  SCOPED_TRACE(name + ": " + describe(request, setting));
  ASSERT_NO_FATAL_FAILURE(expect_bin_as_expected(request, input, setting,
                                                 *expected, scratch, compared));
}

TEST(BinOracle, EveryStatisticFormatAndOptionOnGeneratedFields) {
  ScratchDirectory scratch;
  std::mt19937_64 random(20270114);
  const double targets[] = {3, 40, 300, 3000, 30000};
  const Setting settings[] = {{1, 0}, {3, 0}, {8, 0}, {3, 1}, {2, 1 << 14}};
  int compared = 0;
  int kept = 0;
  int multiplied = 0;
  int exact = 0;
  int skipping = 0;
  int medians = 0;
  for (int i = 0; i < 160; ++i) {
    const std::optional<DrawnCase> c =
        draw_case(random, 1 + random() % 2500, targets[i % 5]);
    if (!c)
      continue;
    const BinRequest& request = c->request;
    bool same = false;
    ASSERT_NO_FATAL_FAILURE(expect_bin_on_field(
        request, c->field.points, settings[i % 5],
        c->field.shape + " #" + std::to_string(i), scratch.path, &same));
    if (!same)
      continue;
    ++compared;
    kept += request.keep_last ? 1 : 0;
    multiplied += request.multiplied ? 1 : 0;
    exact += request.exact_mean ? 1 : 0;
    skipping += request.skip_nan ? 1 : 0;
    medians += std::count(request.statistics.begin(), request.statistics.end(),
                          Statistic::kMedian) > 0;
  }
  // The cases this test exists for must have happened.
  EXPECT_GT(compared, 120);
  EXPECT_GT(kept, 25);
  EXPECT_GT(multiplied, 25);
  EXPECT_GT(exact, 20);
  EXPECT_GT(skipping, 20);
  EXPECT_GT(medians, 25);
}

// 300,000 intervals over at most 2,500 points: every range is sparse, so
// the medians' kept Y values come beside the sparse shard tables.
TEST(BinOracle, MediansInSparseRanges) {
  ScratchDirectory scratch;
  std::mt19937_64 random(20270301);
  const Setting settings[] = {{1, 0}, {3, 0}, {8, 0}, {3, 1}, {2, 1 << 14}};
  int compared = 0;
  for (int i = 0; i < 200; ++i) {
    std::optional<DrawnCase> c = draw_case(random, 1 + random() % 2500, 3e5);
    if (!c)
      continue;
    // Two columns, which every format takes.
    c->request.statistics = {Statistic::kLower, Statistic::kMedian};
    bool same = false;
    ASSERT_NO_FATAL_FAILURE(expect_bin_on_field(
        c->request, c->field.points, settings[i % 5],
        c->field.shape + " #" + std::to_string(i), scratch.path, &same));
    if (!same)
      continue;
    ++compared;
  }
  EXPECT_GT(compared, 25);
}

// A sorted field of |count| points on a grid of |width| / 4, each X
// repeated a few times, Y values with NaN and infinities among them; the
// first few X are -0 and +0 in turn when |signed_zeros|.
std::vector<Point> sorted_field(std::mt19937_64& random, std::size_t count,
                                double width, bool signed_zeros) {
  const double specials[] = {word_as_double(0x7FF8000000000000), HUGE_VAL,
                             -HUGE_VAL, -0.0, word_as_double(1)};
  std::vector<Point> points;
  double x = signed_zeros ? 0.0 : static_cast<double>(random() % 8) * width;
  while (points.size() < count) {
    std::size_t copies = 1 + random() % 4;
    for (std::size_t i = 0; i < copies && points.size() < count; ++i) {
      std::uint64_t word = random();
      double y = word % 13 == 0 ? specials[(word >> 8) % 5]
                                : static_cast<double>(word % 2001) - 1000;
      double shown_x = x;
      if (signed_zeros && x == 0.0 && (word >> 20) % 2 == 0)
        shown_x = -0.0;
      points.push_back({shown_x, y});
    }
    x += static_cast<double>(random() % 3) * width / 4;
  }
  return points;
}

// Sorted fields, which bin bins in its sorted pass, held to the oracle bit
// for bit: repeated X, -0 beside +0, --origin below, at and above the
// first X, --keep-last, a budget that sends the rows to the routing pass
// range by range, and 1, 2, 3 and 8 workers; a NaN X after the first
// makes the field one that is not sorted, with the same answer.  Each
// field is binned by both rules, the multiplied one with a width whose
// quotients round.
TEST(BinOracle, SortedFieldsAsTheOracleHasThem) {
  ScratchDirectory scratch;
  std::mt19937_64 random(20271224);

  struct Shape {
    const char* name;
    std::size_t points;
    bool signed_zeros;
    bool nan_x;
    int origin_shift;  // in widths from the first X; 0: no origin
    bool keep_last;
  };

  const Shape shapes[] = {
      {"repeated X", 12000, false, false, 0, false},
      {"-0 and +0 first", 8000, true, false, 0, false},
      {"the last stretch kept", 12000, false, false, 0, true},
      {"origin below the first X", 8000, false, false, -3, false},
      {"origin above the first X", 8000, false, false, 5, true},
      {"a NaN X after the first", 8000, false, true, 0, false},
  };
  const std::vector<Statistic> lists[] = {
      {Statistic::kCount, Statistic::kMean},
      {Statistic::kMedian},
      {Statistic::kLower, Statistic::kUpper, Statistic::kCount,
       Statistic::kMedian, Statistic::kStd, Statistic::kFirst, Statistic::kLast,
       Statistic::kMin, Statistic::kMax, Statistic::kSum},
  };
  const Setting settings[] = {{1, 0}, {2, 0}, {3, 0}, {8, 0}, {3, 1 << 14}};
  for (int i = 0; i < 2 * static_cast<int>(std::size(shapes)); ++i) {
    const Shape& shape = shapes[i / 2];
    const bool multiplied = i % 2 == 1;
    const double width = multiplied ? 0.1 : 0.75;
    std::vector<Point> points =
        sorted_field(random, shape.points, width, shape.signed_zeros);
    if (shape.nan_x)
      points[points.size() / 2].x = word_as_double(0x7FF8000000000000);
    const std::string input = (scratch.path / "field.num").string();
    write_points(input, points);
    for (const std::vector<Statistic>& list : lists) {
      BinRequest request;
      request.width = width;
      request.statistics = list;
      request.keep_last = shape.keep_last;
      request.multiplied = multiplied;
      // The exact means and the skipped NaN values on the sorted pass.
      request.exact_mean = multiplied;
      request.skip_nan = i % 4 == 1;
      if (shape.origin_shift != 0)
        request.origin = points[0].x + shape.origin_shift * width;
      std::optional<BinResult> expected =
          expected_result(request, points, input);
      ASSERT_TRUE(expected);
      for (const Setting& setting : settings) {
        SCOPED_TRACE(std::string(shape.name) + ": " +
                     describe(request, setting));
        bool same = false;
        ASSERT_NO_FATAL_FAILURE(expect_bin_as_expected(
            request, input, setting, *expected, scratch.path, &same));
      }
    }
  }
}

}  // namespace

// Thousands of lone points over 150,000 intervals: every range is sparse,
// and with statistics of counts, means, sums and bounds alone its shards
// make their rows on the workers, more than one batch of them, which the
// walk hands on with their bounds.  Budgets from the machine's down to the
// smallest cut the pass into ranges and leave the rows of shards the
// budget has no room for to the walk, with the same bits; 1, 2, 3, 8 and
// 15 workers.
TEST(BinOracle, RowsMadeOnTheWorkersAsTheOracleHasThem) {
  ScratchDirectory scratch;
  std::mt19937_64 random(20261225);

  struct Columns {
    std::vector<Statistic> statistics;
    TextLayout layout;
  };

  const Columns kColumns[] = {
      {{Statistic::kMean}, TextLayout::kNum},
      {{Statistic::kCount, Statistic::kMean}, TextLayout::kCsv},
      {{Statistic::kUpper, Statistic::kMean, Statistic::kCount,
        Statistic::kLower},
       TextLayout::kTsv},
      {{Statistic::kLower, Statistic::kUpper}, TextLayout::kNum},
      {{Statistic::kSum, Statistic::kCount, Statistic::kMean},
       TextLayout::kCsv},
      {{Statistic::kSum}, TextLayout::kNum},
  };
  const unsigned kWorkers[] = {1, 2, 3, 8, 15};
  const std::size_t kBudgets[] = {0, 1, 1 << 14, 1 << 17};
  int compared = 0;
  for (int i = 0; i < 40; ++i) {
    std::optional<DrawnCase> c =
        draw_case(random, 1000 + random() % 11000, 1.5e5);
    if (!c)
      continue;
    BinRequest& request = c->request;
    const Columns& columns = kColumns[static_cast<std::size_t>(i) % 6];
    request.statistics = columns.statistics;
    request.layout = columns.layout;
    request.exact_mean = false;
    request.skip_nan = false;
    const Setting setting{kWorkers[static_cast<std::size_t>(i) % 5],
                          kBudgets[static_cast<std::size_t>(i / 5) % 4]};
    bool same = false;
    ASSERT_NO_FATAL_FAILURE(expect_bin_on_field(
        request, c->field.points, setting,
        c->field.shape + " #" + std::to_string(i), scratch.path, &same));
    if (same)
      ++compared;
  }
  EXPECT_GT(compared, 25);
}
