// bin_field called as a library caller calls it: a memory view in, rows
// into a sink, the report read back.  The statistics themselves are held
// to their oracle through the command (bin_oracle_test.cpp); here the
// contract around them: the report of each kind of field, any view of the
// same points giving the same rows, and a sink that refuses or a flag
// that cancels ending the run as they should.

#include "field_binning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "point_field/record_reader.h"
#include "support/test_support.h"
#include "transform/interval_step.h"

namespace {

constexpr double kInf = HUGE_VAL;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct RowSink final : IntervalRowSink {
  bool start(const BinReport&) override {
    ++starts;
    if (cancel_on_start != nullptr)
      cancel_on_start->store(true);
    return accept_start;
  }

  bool take(const IntervalRow& row) override {
    if (rows_before_refusal == 0)
      return false;
    --rows_before_refusal;
    words.push_back(row.interval);
    words.push_back(std::bit_cast<std::uint64_t>(row.lower));
    words.push_back(std::bit_cast<std::uint64_t>(row.upper));
    words.push_back(row.count);
    for (std::size_t i = 0; i < row.value_count; ++i)
      words.push_back(std::bit_cast<std::uint64_t>(row.values[i]));
    ++rows;
    return true;
  }

  void abandon() override { ++abandons; }

  bool reads_bounds() const override { return bounds_read; }

  bool accept_start = true;
  bool bounds_read = true;
  long rows_before_refusal = -1;  // never
  std::atomic<bool>* cancel_on_start = nullptr;
  int starts = 0;
  int abandons = 0;
  std::uint64_t rows = 0;
  std::vector<std::uint64_t> words;  // every row, bit for bit
};

struct Arrays {
  explicit Arrays(const std::vector<Point>& points) {
    for (const Point& point : points) {
      xs.push_back(point.x);
      ys.push_back(point.y);
    }
  }

  FieldView view() const {
    return FieldView::of_arrays(xs.data(), ys.data(), xs.size());
  }

  std::vector<double> xs;
  std::vector<double> ys;
};

BinOptions options_of(std::vector<Statistic> statistics) {
  BinOptions options;
  options.statistics = std::move(statistics);
  options.workers = 2;
  options.memory_budget_bytes = std::size_t{1} << 26;
  return options;
}

TEST(FieldBinning, ReportsEachKindOfField) {
  struct Case {
    const char* name;
    std::vector<Point> points;
    bool keep_last;
    BinOutcome outcome;
    bool started;
    std::uint64_t rows;
    double final_lower;
    std::uint64_t in_no_interval;
  };

  const Case cases[] = {
      {"velmarit's example",
       {{0, 0}, {0.4, 1}, {1.2, 3}, {2, 5}},
       false,
       BinOutcome::kFinished,
       true,
       2,
       2,
       1},
      {"the last stretch kept",
       {{0, 0}, {0.4, 1}, {1.2, 3}, {2, 5}},
       true,
       BinOutcome::kFinished,
       true,
       3,
       2,
       0},
      {"no points", {}, false, BinOutcome::kFinished, true, 0, 0, 0},
      {"a NaN first X",
       {{kNaN, 1}, {0, 2}, {3, 4}},
       false,
       BinOutcome::kFinished,
       true,
       0,
       kNaN,
       3},
      {"an infinite bound",
       {{0, 1}, {kInf, 2}},
       false,
       BinOutcome::kBoundsNotFinite,
       false,
       0,
       0,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Arrays arrays(c.points);
    BinOptions options = options_of({Statistic::kCount, Statistic::kMean});
    options.keep_last = c.keep_last;
    RowSink sink;
    BinReport report;
    bin_field(arrays.view(), 0.5, options, &sink, &report);
    EXPECT_EQ(c.outcome, report.outcome);
    EXPECT_EQ(c.started ? 1 : 0, sink.starts);
    EXPECT_EQ(0, sink.abandons);
    EXPECT_EQ(c.rows, sink.rows);
    EXPECT_EQ(c.rows, report.rows_written);
    EXPECT_EQ(c.points.size(), report.points_read);
    if (c.outcome != BinOutcome::kFinished)
      continue;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(c.final_lower),
              std::bit_cast<std::uint64_t>(report.final_lower));
    EXPECT_EQ(c.in_no_interval, report.points_in_no_interval);
  }

  // The example's rows: interval, lower, upper, count, then the values.
  const Arrays example({{0, 0}, {0.4, 1}, {1.2, 3}, {2, 5}});
  RowSink sink;
  BinReport report;
  bin_field(example.view(), 0.5,
            options_of({Statistic::kCount, Statistic::kMean}), &sink, &report);
  auto w = [](double value) { return std::bit_cast<std::uint64_t>(value); };
  const std::vector<std::uint64_t> expected = {
      0, w(0), w(0.5), 2, w(2), w(0.2), w(0.5),
      2, w(1), w(1.5), 1, w(1), w(1.2), w(3)};
  EXPECT_EQ(expected, sink.words);
}

// The same points as two arrays, as a strided view into one interleaved
// buffer and as a file give the same rows and report, sorted or not,
// for the cheap state and the full one with medians.
TEST(FieldBinning, EveryViewOfAFieldGivesTheSameRows) {
  ScratchDirectory scratch;
  std::mt19937_64 random(0xB1F1E1D);
  std::vector<Point> points;
  for (int i = 0; i < 30000; ++i)
    points.push_back({static_cast<double>(random() % 5000) * 0.125,
                      static_cast<double>(random() % 1000) - 500});
  std::vector<Point> sorted = points;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Point& a, const Point& b) { return a.x < b.x; });
  const std::vector<Statistic> lists[] = {
      {Statistic::kCount, Statistic::kMean},
      {Statistic::kMedian, Statistic::kStd, Statistic::kFirst,
       Statistic::kUpper}};
  for (const std::vector<Point>* field : {&points, &sorted}) {
    const Arrays arrays(*field);
    std::vector<double> interleaved;
    for (const Point& point : *field) {
      interleaved.push_back(point.x);
      interleaved.push_back(point.y);
    }
    const std::string file = (scratch.path / "field.num").string();
    write_points(file, *field);
    RecordReader records;
    ASSERT_TRUE(records.open(file.c_str()));
    const FieldView views[] = {
        arrays.view(),
        FieldView::of_strided(interleaved.data(), 2 * sizeof(double),
                              interleaved.data() + 1, 2 * sizeof(double),
                              field->size()),
        records};
    for (const std::vector<Statistic>& list : lists) {
      std::vector<std::uint64_t> first_words;
      for (const FieldView& view : views) {
        RowSink sink;
        BinReport report;
        bin_field(view, 0.5, options_of(list), &sink, &report);
        ASSERT_EQ(BinOutcome::kFinished, report.outcome);
        EXPECT_EQ(field == &sorted, report.sorted_pass);
        EXPECT_GT(report.rows_written, 1000u);
        if (first_words.empty())
          first_words = sink.words;
        EXPECT_EQ(first_words, sink.words);
      }
    }
  }
}

// A sink that reads no bounds is spared their walk: its rows carry NaN
// bounds, unless a statistic is a bound, and every value stays as a sink
// that reads them gets it, on each pass and under both rules.
TEST(FieldBinning, ASinkThatReadsNoBoundsGetsTheSameValues) {
  std::mt19937_64 random(0x5EED);
  std::vector<Point> scattered;
  for (int i = 0; i < 20000; ++i)
    scattered.push_back({static_cast<double>(random() % 40000) * 0.0625,
                         static_cast<double>(random() % 100) - 50});
  std::vector<Point> sorted = scattered;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Point& a, const Point& b) { return a.x < b.x; });
  const std::vector<Statistic> lists[] = {
      {Statistic::kMean},
      {Statistic::kCount, Statistic::kMean, Statistic::kSum},
      {Statistic::kLower, Statistic::kMean},
      {Statistic::kMean, Statistic::kUpper},
      {Statistic::kMedian, Statistic::kCount},
  };
  for (const std::vector<Point>* field : {&scattered, &sorted}) {
    const Arrays arrays(*field);
    for (BoundsRule rule : {BoundsRule::kStepped, BoundsRule::kMultiplied}) {
      for (const std::vector<Statistic>& list : lists) {
        BinOptions options = options_of(list);
        options.bounds = rule;
        RowSink reading;
        RowSink blind;
        blind.bounds_read = false;
        BinReport report;
        bin_field(arrays.view(), 0.75, options, &reading, &report);
        ASSERT_EQ(BinOutcome::kFinished, report.outcome);
        EXPECT_EQ(field == &sorted, report.sorted_pass);
        bin_field(arrays.view(), 0.75, options, &blind, &report);
        ASSERT_EQ(BinOutcome::kFinished, report.outcome);
        ASSERT_GT(reading.rows, 1000u);
        ASSERT_EQ(reading.words.size(), blind.words.size());
        const bool bound_asked_for =
            std::find(list.begin(), list.end(), Statistic::kLower) !=
                list.end() ||
            std::find(list.begin(), list.end(), Statistic::kUpper) !=
                list.end();
        const std::size_t row_words = reading.words.size() / reading.rows;
        for (std::size_t i = 0; i < blind.words.size(); ++i) {
          const std::size_t column = i % row_words;
          if ((column == 1 || column == 2) && !bound_asked_for)
            ASSERT_TRUE(std::isnan(std::bit_cast<double>(blind.words[i])))
                << "row " << i / row_words;
          else
            ASSERT_EQ(reading.words[i], blind.words[i])
                << "row " << i / row_words << ", column " << column;
        }
      }
    }
  }
}

// A sorted field takes the sorted pass, unless its rows would take more
// than their share of the budget; a NaN X makes it a field that is not
// sorted.  The rows are the same either way.
TEST(FieldBinning, TheSortedPassTakesSortedFieldsWhoseRowsFit) {
  std::vector<Point> sorted;
  for (int i = 0; i < 20000; ++i)
    sorted.push_back({static_cast<double>(i / 3) * 0.25, i % 7 - 3.0});
  std::vector<Point> with_nan = sorted;
  with_nan[12345].x = kNaN;

  struct Case {
    const char* name;
    const std::vector<Point>* points;
    std::size_t budget;
    bool sorted_pass;
  };

  const Case cases[] = {
      {"sorted", &sorted, std::size_t{1} << 26, true},
      {"sorted, rows over their share", &sorted, 1, false},
      {"a NaN X", &with_nan, std::size_t{1} << 26, false},
  };
  std::vector<std::uint64_t> sorted_words;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Arrays arrays(*c.points);
    BinOptions options =
        options_of({Statistic::kCount, Statistic::kMedian, Statistic::kLast});
    options.memory_budget_bytes = c.budget;
    RowSink sink;
    BinReport report;
    bin_field(arrays.view(), 0.5, options, &sink, &report);
    ASSERT_EQ(BinOutcome::kFinished, report.outcome);
    EXPECT_EQ(c.sorted_pass, report.sorted_pass);
    if (c.points == &sorted) {
      if (sorted_words.empty())
        sorted_words = sink.words;
      EXPECT_EQ(sorted_words, sink.words);
    }
  }
}

// A sink that refuses its start or a row, and a cancel flag raised before
// the run or by the sink as it starts, sorted fields and not.
TEST(FieldBinning, RefusalsAndCancellationEndTheRun) {
  std::vector<Point> points;
  for (int i = 0; i < 20000; ++i)
    points.push_back({static_cast<double>((i * 7919) % 20000), 1.0});
  std::vector<Point> sorted = points;
  std::sort(sorted.begin(), sorted.end(),
            [](const Point& a, const Point& b) { return a.x < b.x; });

  struct Case {
    const char* name;
    bool accept_start;
    long rows_before_refusal;
    bool cancel_before;
    bool cancel_on_start;
    BinOutcome outcome;
    int abandons;
    std::uint64_t rows;
  };

  const Case cases[] = {
      {"start refused", false, -1, false, false, BinOutcome::kSinkRefused, 0,
       0},
      {"the first row refused", true, 0, false, false, BinOutcome::kWriteFailed,
       1, 0},
      {"the fourth row refused", true, 3, false, false,
       BinOutcome::kWriteFailed, 1, 3},
      {"cancelled before", true, -1, true, false, BinOutcome::kCancelled, 0, 0},
      {"cancelled by the start", true, -1, false, true, BinOutcome::kCancelled,
       1, 0},
  };
  for (const std::vector<Point>* field : {&points, &sorted}) {
    const Arrays arrays(*field);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) +
                   (field == &sorted ? ", sorted" : ", unsorted"));
      std::atomic<bool> cancel{c.cancel_before};
      BinOptions options = options_of({Statistic::kCount, Statistic::kMean});
      options.cancel = &cancel;
      RowSink sink;
      sink.accept_start = c.accept_start;
      sink.rows_before_refusal = c.rows_before_refusal;
      sink.cancel_on_start = c.cancel_on_start ? &cancel : nullptr;
      BinReport report;
      bin_field(arrays.view(), 4.0, options, &sink, &report);
      EXPECT_EQ(c.outcome, report.outcome);
      EXPECT_EQ(c.abandons, sink.abandons);
      EXPECT_EQ(c.rows, sink.rows);
      EXPECT_EQ(c.rows, report.rows_written);
    }
  }
}

// A double from |word|'s top 53 bits, uniform in [1, 2).
double one_to_two(std::uint64_t word) {
  return 1.0 + static_cast<double>(word >> 11) * 0x1p-53;
}

// The intervals bin_field plans for bounds from |start| to |max_x|.
BinIntervals planned(double start, double max_x, double width, bool multiplied,
                     bool keep_last, bool* built) {
  BinOptions options;
  options.bounds = multiplied ? BoundsRule::kMultiplied : BoundsRule::kStepped;
  options.keep_last = keep_last;
  BinIntervals intervals;
  *built = plan_bin_intervals(options, width, start, max_x, &intervals);
  return intervals;
}

std::string describe(double start, double max_x, double width, bool multiplied,
                     bool keep_last, std::uint64_t k) {
  char text[200];
  std::snprintf(text, sizeof text, "start %a max %a width %a%s%s, k %llu",
                start, max_x, width, multiplied ? ", multiplied" : "",
                keep_last ? ", last kept" : "",
                static_cast<unsigned long long>(k));
  return text;
}

// Interval bounds searched for, as the kernels of a clustered run find
// them, against the same bounds walked to, as bin_field's rows get them,
// on generated starts, widths and spans of up to 2^50 widths; both against
// the plain definitions where those can be had: the stepping walked one
// step at a time over the first intervals, and origin + k * width rounded
// once under the multiplied rule.
TEST(BinIntervalBounds, SearchedAgreeWithWalkedUnderBothRules) {
  std::mt19937_64 random(20261225);
  const double decimals[] = {0.1, 0.3, 0.7, 1e-3, 1e-9, 1.0 / 3, 2.5, 1.0};

  struct Tally {
    long bounds = 0;
    long beyond_2_40 = 0;   // k of 2^40 or more
    long kept = 0;          // the kept stretch's interval
    long kept_plainly = 0;  // that one held to the plain stepping's
    long stalled = 0;       // stepped plans whose width stalls
    long rules_differ = 0;  // a stepped and a multiplied L_k not the same
  } tally;

  for (int i = 0; i < 3000; ++i) {
    const std::uint64_t word = random();
    const int exponent = static_cast<int>(word % 72) - 30;
    double start = std::ldexp(one_to_two(random()), exponent);
    if ((word >> 8) % 2 == 1)
      start = -start;
    if ((word >> 9) % 16 == 0)
      start = 0.0;
    // Decimal widths, whose steps round, or any double; from a few ulps of
    // the start (the stepping stalls) up to far above it.
    const int shift = static_cast<int>((word >> 10) % 70) - 60;
    const double unit = (word >> 17) % 2 == 0
                            ? decimals[(word >> 18) % std::size(decimals)]
                            : one_to_two(random());
    const double width = std::ldexp(unit, exponent + shift);
    const double span = width * std::ldexp(one_to_two(random()),
                                           static_cast<int>((word >> 22) % 51));
    const double max_x = start + span;
    if (!(width > 0) || !std::isfinite(max_x))
      continue;
    std::vector<double> stepped_lower;  // L_k of the stepped rule, k < 64
    for (const bool multiplied : {false, true}) {
      for (const bool keep_last : {false, true}) {
        bool built = false;
        const BinIntervals intervals =
            planned(start, max_x, width, multiplied, keep_last, &built);
        if (!built) {
          // Only the multiplied rule counts no further than 2^53.
          ASSERT_TRUE(multiplied)
              << describe(start, max_x, width, false, keep_last, 0);
          continue;
        }
        const std::uint64_t count = intervals.plan.interval_count;
        if (!multiplied && !keep_last)
          tally.stalled += intervals.stop == SteppingStop::kStalled;
        if (count == 0)
          continue;
        // The first intervals, some anywhere, and those about the end.
        std::vector<std::uint64_t> ks;
        for (std::uint64_t k = 0; k < std::min<std::uint64_t>(count, 64); ++k)
          ks.push_back(k);
        for (int j = 0; j < 40; ++j)
          ks.push_back(random() % count);
        for (const std::uint64_t back : {std::uint64_t{1}, std::uint64_t{2}}) {
          if (intervals.stepped >= back)
            ks.push_back(intervals.stepped - back);
        }
        ks.push_back(count - 1);
        std::sort(ks.begin(), ks.end());
        ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
        // The plain stepping's first bounds, up to where it stops, and
        // the kept stretch's upper bound when it stops that soon: where the
        // next step would end, or max_x where it stalls.
        std::vector<double> plain = {start};
        double next = 0.0;
        bool stopped = false;
        while (!multiplied && plain.size() <= 64 && !stopped) {
          stopped = take_step(plain.back(), width, max_x, &next).has_value();
          if (!stopped)
            plain.push_back(next);
        }
        const double after = static_cast<double>(
            static_cast<Extended>(plain.back()) + static_cast<Extended>(width));
        const double plain_kept_upper = after > plain.back() ? after : max_x;
        LowerBoundWalk walk(intervals.plan);
        for (const std::uint64_t k : ks) {
          SCOPED_TRACE(describe(start, max_x, width, multiplied, keep_last, k));
          const IntervalBounds walked = interval_bounds(intervals, k, &walk);
          const IntervalBounds searched = interval_bounds(intervals, k);
          ASSERT_EQ(bits_of(walked.lower), bits_of(searched.lower))
              << std::hexfloat << walked.lower << " vs " << searched.lower;
          ASSERT_EQ(bits_of(walked.upper), bits_of(searched.upper))
              << std::hexfloat << walked.upper << " vs " << searched.upper;
          if (multiplied) {
            const auto index = static_cast<double>(k);
            ASSERT_EQ(bits_of(std::fma(index, width, start)),
                      bits_of(walked.lower));
            ASSERT_EQ(bits_of(std::fma(index + 1, width, start)),
                      bits_of(walked.upper));
            if (k < stepped_lower.size())
              tally.rules_differ +=
                  bits_of(stepped_lower[k]) != bits_of(walked.lower);
          } else {
            if (k + 1 < plain.size()) {
              ASSERT_EQ(bits_of(plain[k]), bits_of(walked.lower));
              ASSERT_EQ(bits_of(plain[k + 1]), bits_of(walked.upper));
            } else if (stopped && keep_last && k + 1 == plain.size()) {
              ASSERT_EQ(bits_of(plain[k]), bits_of(walked.lower));
              ASSERT_EQ(bits_of(plain_kept_upper), bits_of(walked.upper));
              ++tally.kept_plainly;
            }
            if (!keep_last && k < 64) {
              stepped_lower.resize(std::max<std::size_t>(
                  stepped_lower.size(), static_cast<std::size_t>(k) + 1));
              stepped_lower[k] = walked.lower;
            }
          }
          ++tally.bounds;
          tally.beyond_2_40 += k >= (std::uint64_t{1} << 40);
          tally.kept += keep_last && k == intervals.stepped;
        }
      }
    }
  }
  // The cases this test exists for must have happened.
  EXPECT_GT(tally.bounds, 100000);
  EXPECT_GT(tally.beyond_2_40, 1000);
  EXPECT_GT(tally.kept, 500);
  EXPECT_GT(tally.kept_plainly, 100);
  EXPECT_GT(tally.stalled, 100);
  EXPECT_GT(tally.rules_differ, 1000);
}

}  // namespace
