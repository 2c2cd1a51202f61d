// The engine's entry over every kind of field view: a file, two arrays,
// and X and Y strided through one interleaved buffer must give the same
// report and the same centroids, bit for bit, as the run by definition
// does through a file, with any number of workers and any memory budget;
// and a cancelled run ends as cancelled, with nothing left in its sink.

#include "transform/field_thinning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/field_generators.h"
#include "support/test_support.h"
#include "transform/record_windows.h"
#include "transform/reference_run.h"
#include "transform/transform_run.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The in-memory caller's sink: two vectors.
class VectorSink : public CentroidSink {
 public:
  bool start(const RunReport&) override {
    ++starts;
    return true;
  }

  bool take(double mean_x, double mean_y) override {
    xs.push_back(mean_x);
    ys.push_back(mean_y);
    if (cancel_on_take != nullptr)
      cancel_on_take->store(true);
    return true;
  }

  void abandon() override {
    abandoned = true;
    xs.clear();
    ys.clear();
  }

  int starts = 0;
  bool abandoned = false;
  std::vector<double> xs;
  std::vector<double> ys;
  std::atomic<bool>* cancel_on_take = nullptr;
};

// The centroids as the bytes of an output file.
std::vector<unsigned char> bytes_of(const VectorSink& sink) {
  std::vector<Point> points;
  for (std::size_t i = 0; i < sink.xs.size(); ++i)
    points.push_back({sink.xs[i], sink.ys[i]});
  return encode_points(points);
}

void expect_same_reports(const RunReport& a, const RunReport& b) {
  EXPECT_EQ(a.points_read, b.points_read);
  EXPECT_EQ(bits_of(a.min_x), bits_of(b.min_x));
  EXPECT_EQ(bits_of(a.max_x), bits_of(b.max_x));
  EXPECT_EQ(a.bounds_finite, b.bounds_finite);
  EXPECT_EQ(a.sink_started, b.sink_started);
  EXPECT_EQ(a.read_after_start, b.read_after_start);
  EXPECT_EQ(a.stepping.stop, b.stepping.stop);
  EXPECT_EQ(bits_of(a.stepping.final_lower), bits_of(b.stepping.final_lower));
  EXPECT_EQ(a.stepping.written, b.stepping.written);
  EXPECT_EQ(a.outcome, b.outcome);
}

// The points as the views see them: two arrays, and one interleaved
// buffer.
struct MemoryField {
  explicit MemoryField(const std::vector<Point>& points) {
    for (const Point& point : points) {
      xs.push_back(point.x);
      ys.push_back(point.y);
      interleaved.push_back(point.x);
      interleaved.push_back(point.y);
    }
  }

  std::vector<double> xs;
  std::vector<double> ys;
  std::vector<double> interleaved;
};

// The file through thin_field against the reference run's output, then
// the arrays and the strided buffer against the file, for every worker
// count and both budgets.
void expect_every_view_agrees(const GeneratedCase& c,
                              std::initializer_list<unsigned> worker_counts = {
                                  1u, 2u, 3u, 8u}) {
  ScratchDirectory scratch;
  const std::string input = (scratch.path / "in.num").string();
  const std::string output = (scratch.path / "out.num").string();
  write_points(input, c.points);
  capture_stdout([&] {
    transform_point_field_reference(input.c_str(), output.c_str(), c.width);
  });
  const std::vector<unsigned char> defined = read_bytes(output);
  RecordReader reader;
  ASSERT_TRUE(reader.open(input.c_str()));
  const MemoryField memory(c.points);
  const std::size_t count = c.points.size();
  const FieldView arrays =
      FieldView::of_arrays(memory.xs.data(), memory.ys.data(), count);
  const FieldView strided = FieldView::of_strided(
      memory.interleaved.data(), 16, memory.interleaved.data() + 1, 16, count);
  for (unsigned workers : worker_counts) {
    // 1 byte is raised to the smallest budget: ranges, and the sorted
    // pass's centroids left to the routing pass.
    for (std::size_t budget : {std::size_t{1} << 30, std::size_t{1}}) {
      SCOPED_TRACE(testing::Message()
                   << workers << " workers, budget " << budget);
      const RunOptions options{workers, budget, nullptr};
      VectorSink from_file;
      RunReport file_report;
      thin_field(reader, c.width, options, &from_file, &file_report);
      ASSERT_EQ(RunOutcome::kFinished, file_report.outcome);
      ASSERT_EQ(defined, bytes_of(from_file));
      ASSERT_EQ(file_report.sink_started ? 1 : 0, from_file.starts);
      for (const FieldView* view : {&arrays, &strided}) {
        SCOPED_TRACE(view == &arrays ? "arrays" : "strided");
        VectorSink from_memory;
        RunReport memory_report;
        thin_field(*view, c.width, options, &from_memory, &memory_report);
        expect_same_reports(file_report, memory_report);
        ASSERT_EQ(bytes_of(from_file), bytes_of(from_memory));
      }
    }
  }
}

TEST(FieldThinning, EveryViewAgreesWithTheDefinitionOnSmallFields) {
  std::mt19937_64 random(0xF1E7D);
  for (int round = 0; round < 150; ++round) {
    GeneratedCase c = generate_case(random, 1 + random() % 400,
                                    1 + static_cast<double>(random() % 600));
    SCOPED_TRACE(c.shape + " round " + std::to_string(round));
    expect_every_view_agrees(c);
  }
}

// Fields of many windows, so that every worker reads some.
TEST(FieldThinning, EveryViewAgreesWithTheDefinitionOnLargeFields) {
  std::mt19937_64 random(0x1A76E);
  for (int round = 0; round < 3; ++round) {
    GeneratedCase c = generate_case(random, 200000 + random() % 1000,
                                    1 + static_cast<double>(random() % 40));
    SCOPED_TRACE(c.shape + " round " + std::to_string(round));
    expect_every_view_agrees(c);
  }
}

// Sorted fields take the sorted pass from every view (NaN X left out,
// which would unsort them); the large ones span many slices.
TEST(FieldThinning, EveryViewAgreesWithTheDefinitionOnSortedFields) {
  std::mt19937_64 random(0x5012D);
  for (int round = 0; round < 24; ++round) {
    const bool large = round % 4 == 0;
    GeneratedCase c = generate_sorted_case(random, large);
    if (c.points.empty())
      continue;
    SCOPED_TRACE(c.shape + " sorted, round " + std::to_string(round));
    expect_every_view_agrees(c);
  }
}

// What a caller builds its own report from, row by row.
struct ReportCase {
  const char* name;
  std::vector<Point> points;
  double width;
  RunReport expected;  // outcome kFinished throughout
};

TEST(FieldThinning, TheReportTellsTheRun) {
  const ReportCase cases[] = {
      {"no points", {}, 1, {0, 0, 0, false, false, false, {}, {}}},
      {"two intervals, the top point left out",
       {{0, 1}, {0.4, 3}, {1.2, 5}, {2, 7}},
       1,
       {4, 0, 2, true, true, false, {SteppingStop::kPassedMax, 2, 2}, {}}},
      // 2^52 one-ulp intervals below 1, then a stall at 1.
      {"a stall after many intervals",
       {{0.5, 1}, {0.75, 2}, {1.5, 3}},
       0x1p-53,
       {3, 0.5, 1.5, true, true, false, {SteppingStop::kStalled, 1, 2}, {}}},
      {"an infinite bound",
       {{1, 1}, {kInf, 2}},
       1,
       {2, 1, kInf, false, true, false, {SteppingStop::kPassedMax, 1, 0}, {}}},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryField memory(c.points);
    VectorSink sink;
    RunReport report;
    thin_field(FieldView::of_arrays(memory.xs.data(), memory.ys.data(),
                                    c.points.size()),
               c.width, {2, std::size_t{1} << 30, nullptr}, &sink, &report);
    expect_same_reports(c.expected, report);
    EXPECT_EQ(static_cast<std::size_t>(report.stepping.written),
              sink.xs.size());
  }
}

// A sink that refuses the centroid at |refused_at| (counted from 0), either
// through take() only, as a sink without a batch entry does, or through
// its own take_batch(), which then refuses in the middle of a batch.
class RefusingSink final : public CentroidSink {
 public:
  RefusingSink(std::size_t refused_at, bool takes_batches)
      : refused_at_(refused_at), takes_batches_(takes_batches) {}

  bool start(const RunReport&) override { return true; }

  bool take(double mean_x, double mean_y) override {
    if (taken.size() == refused_at_)
      return false;
    taken.push_back({mean_x, mean_y});
    return true;
  }

  std::size_t take_batch(const Point* centroids, std::size_t count) override {
    if (!takes_batches_)
      return CentroidSink::take_batch(centroids, count);
    ++batches;
    const std::size_t room = refused_at_ - taken.size();
    const std::size_t accepted = std::min(room, count);
    taken.insert(taken.end(), centroids, centroids + accepted);
    return accepted;
  }

  void abandon() override { taken.clear(); }

  std::vector<Point> taken;
  int batches = 0;

 private:
  const std::size_t refused_at_;
  const bool takes_batches_;
};

// A refusal at any centroid, on either side of a batch's bounds and at the
// last, ends the stepping there: the centroids before it are those of the
// whole run, the count says how many, and the refused one is not counted,
// whether the sink refuses through take() or in the middle of a batch.
// Sparse, dense and sorted fields, at once and range by range.
TEST(FieldThinning, ARefusedCentroidEndsTheSteppingWhereverItFalls) {
  std::mt19937_64 random(0x2EF05E);
  std::vector<Point> scattered;
  for (int i = 0; i < 700; ++i)
    scattered.push_back({static_cast<double>(random() % 1000000),
                         static_cast<double>(random() % 1000)});
  std::vector<Point> crowded;
  for (int i = 0; i < 20000; ++i)
    crowded.push_back({static_cast<double>(random() % 4000) * 0.25,
                       static_cast<double>(random() % 100)});
  std::vector<Point> sorted = crowded;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Point& a, const Point& b) { return a.x < b.x; });

  struct Shape {
    const char* name;
    const std::vector<Point>* points;
    double width;
    std::size_t budget;
  };

  const Shape shapes[] = {
      {"sparse", &scattered, 1e-3, std::size_t{1} << 30},
      {"sparse, range by range", &scattered, 1e-3, std::size_t{1} << 16},
      {"dense", &crowded, 0.25, std::size_t{1} << 30},
      {"dense, range by range", &crowded, 0.25, 1},
      {"sorted", &sorted, 0.25, std::size_t{1} << 30},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const MemoryField memory(*shape.points);
    const FieldView view = FieldView::of_arrays(
        memory.xs.data(), memory.ys.data(), shape.points->size());
    VectorSink whole;
    RunReport whole_report;
    thin_field(view, shape.width, {3, shape.budget, nullptr}, &whole,
               &whole_report);
    ASSERT_EQ(RunOutcome::kFinished, whole_report.outcome);
    ASSERT_EQ(shape.budget < (std::size_t{1} << 30),
              whole_report.read_after_start);
    const std::size_t all = whole.xs.size();
    ASSERT_GT(all, 600u);
    for (std::size_t at :
         {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256},
          std::size_t{257}, std::size_t{511}, std::size_t{512}, all - 1}) {
      for (bool takes_batches : {false, true}) {
        SCOPED_TRACE(testing::Message() << "refused at " << at
                                        << (takes_batches ? ", batches" : ""));
        RefusingSink sink(at, takes_batches);
        RunReport report;
        thin_field(view, shape.width, {3, shape.budget, nullptr}, &sink,
                   &report);
        ASSERT_EQ(RunOutcome::kFinished, report.outcome);
        EXPECT_EQ(SteppingStop::kWriteFailed, report.stepping.stop);
        EXPECT_EQ(static_cast<long>(at), report.stepping.written);
        ASSERT_EQ(at, sink.taken.size());
        VectorSink prefix;
        for (std::size_t i = 0; i < at; ++i)
          prefix.take(whole.xs[i], whole.ys[i]);
        VectorSink got;
        for (const Point& point : sink.taken)
          got.take(point.x, point.y);
        EXPECT_EQ(bytes_of(prefix), bytes_of(got));
        if (takes_batches) {
          EXPECT_GT(sink.batches, 0);
        }
      }
    }
  }
}

std::atomic<bool> cancel_flag{false};
std::atomic<long> claims_before_cancel{-1};

void cancel_at_claim(std::size_t) {
  if (claims_before_cancel.fetch_sub(1) == 0)
    cancel_flag.store(true);
}

// The flag set at the n-th window any pass claims, for every n the run
// reaches, and set by the sink at its first centroid: the run ends as
// cancelled with its sink empty, or, when the flag comes after the last
// window, finishes as if it had never been set.  Unsorted and sorted
// fields, at once and range by range, and the plain steps.
TEST(FieldThinning, ACancelledRunLeavesNothingInItsSink) {
  std::mt19937_64 random(0xCA2CE1);
  std::vector<Point> points;
  for (int i = 0; i < 40000; ++i)
    points.push_back({static_cast<double>(random() % 4000) * 0.25,
                      static_cast<double>(random() % 100)});
  std::vector<Point> sorted = points;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Point& a, const Point& b) { return a.x < b.x; });

  struct Shape {
    const char* name;
    const std::vector<Point>* points;
    std::size_t budget;
    bool plain;
  };

  const Shape shapes[] = {
      {"unsorted", &points, std::size_t{1} << 30, false},
      {"unsorted, range by range", &points, 1, false},
      {"sorted", &sorted, std::size_t{1} << 30, false},
      {"the plain steps", &points, std::size_t{1} << 30, true},
  };
  int cancelled_runs = 0;
  int abandoned_runs = 0;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const MemoryField memory(*shape.points);
    const FieldView view = FieldView::of_arrays(
        memory.xs.data(), memory.ys.data(), shape.points->size());
    // The plain steps read the field once per interval.
    const double width = shape.plain ? 100 : 0.25;
    refuse_every_stepping_plan = shape.plain;
    VectorSink whole;
    RunReport whole_report;
    thin_field(view, width, {3, shape.budget, nullptr}, &whole, &whole_report);
    ASSERT_EQ(RunOutcome::kFinished, whole_report.outcome);
    window_claim_hook = cancel_at_claim;
    for (long at = -1; at < 40; ++at) {
      SCOPED_TRACE(at < 0 ? std::string("cancelled by the sink")
                          : "cancelled at claim " + std::to_string(at));
      cancel_flag.store(false);
      claims_before_cancel.store(at < 0 ? std::numeric_limits<long>::max()
                                        : at);
      VectorSink sink;
      sink.cancel_on_take = at < 0 ? &cancel_flag : nullptr;
      RunReport report;
      thin_field(view, width, {3, shape.budget, &cancel_flag}, &sink, &report);
      if (report.outcome == RunOutcome::kCancelled) {
        ++cancelled_runs;
        abandoned_runs += sink.abandoned;
        EXPECT_TRUE(sink.xs.empty());
        EXPECT_EQ(report.sink_started, sink.abandoned);
      } else {
        // Only a flag raised once every window was read leaves the run
        // as it was.
        ASSERT_EQ(RunOutcome::kFinished, report.outcome);
        EXPECT_EQ(bytes_of(whole), bytes_of(sink));
      }
    }
    window_claim_hook = nullptr;
    refuse_every_stepping_plan = false;
  }
  // The cases the test is for did happen.
  EXPECT_GT(cancelled_runs, 40);
  EXPECT_GT(abandoned_runs, 2);
}

}  // namespace
