// pointfield info: what a field holds, and what velmarit would step.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "command_line.h"
#include "coordinate_text.h"
#include "field_binning.h"
#include "field_bounds.h"
#include "field_reader.h"
#include "nan_x_warning.h"
#include "platform/memory_budget.h"
#include "platform/worker_threads.h"
#include "pointfield_commands.h"

namespace {

constexpr const char* kInfoHelp =
    "usage: pointfield info [-w WIDTH] INPUT\n"
    "\n"
    "Prints the number of points and of trailing bytes, the X and Y bounds\n"
    "with the NaN and infinite values of each, and whether X is sorted;\n"
    "NaN X values are also said on standard error, with what they do to\n"
    "velmarit's X bounds.\n"
    "\n"
    "  -w, --width WIDTH    also what velmarit does with this width: its X\n"
    "                       bounds, the intervals it steps, how many hold\n"
    "                       points, the stretch left out, and any stall\n"
    "  -h, --help           show this help\n"
    "\n"
    "'-' is standard input.\n";

// Running bounds and tallies of one axis. A NaN bound means that no value has set it yet, so an
// axis of nothing but NaN values keeps NaN for both.
struct AxisSummary {
  double low = std::nan("");
  double high = std::nan("");
  std::uint64_t nans = 0;
  std::uint64_t infinities = 0;

  void add(double value) {
    // NaN is counted and goes no further, since the negated comparisons below would take it as a
    // new bound.
    if (std::isnan(value)) {
      ++nans;
      return;
    }
    // An infinity is counted but still goes on to the comparisons, so it can become a bound.
    if (std::isinf(value))
      ++infinities;
    // Negated because a comparison with NaN is false: a bound that is still NaN gives way to the
    // first value. For 3, NaN, 1 the first value sets both bounds to 3, the NaN is only counted,
    // and 1 lowers low while high stays 3.
    if (!(low <= value))
      low = value;
    if (!(high >= value))
      high = value;
  }
};

void print_axis(const char* name, const AxisSummary& axis) {
  std::printf("%s: %s .. %s, NaN: %llu, infinite: %llu\n", name,
              format_coordinate(axis.low).c_str(),
              format_coordinate(axis.high).c_str(),
              static_cast<unsigned long long>(axis.nans),
              static_cast<unsigned long long>(axis.infinities));
}

// Counts the occupied intervals, the rows of a binning by count alone.
class OccupiedIntervals final : public IntervalRowSink {
 public:
  bool start(const BinReport&) override { return true; }

  // The row itself is dropped; print_stepping takes the number of occupied intervals from the
  // report's rows_written.
  bool take(const IntervalRow&) override { return true; }

  void abandon() override {}
};

// The second pass, on the engine's: which of the plan's intervals hold a
// point.
bool print_stepping(FieldReader* reader, double min_x, double max_x,
                    double width) {
  std::printf("velmarit bounds: %s .. %s\n", format_coordinate(min_x).c_str(),
              format_coordinate(max_x).c_str());
  // Infinite bounds are an answer about the field and not a failure, so this returns true and the
  // exit status stays 0.
  if (std::isinf(min_x) || std::isinf(max_x)) {
    std::printf("intervals: none, the X bounds are not finite\n");
    return true;
  }
  const RecordReader* records = reader->records();
  if (records == nullptr)
    return false;
  BinOptions options;
  // For count alone needs_full_state and needs_y_values are both false, so this pass asks for
  // neither running Y statistics nor kept Y values.
  options.statistics = {Statistic::kCount};
  options.workers = worker_thread_count();
  options.memory_budget_bytes = memory_budget_bytes();
  OccupiedIntervals occupied;
  BinReport report;
  bin_field(*records, width, options, &occupied, &report);
  // The counts in the report are used only after kFinished. The bounds line is already on standard
  // output by then, even when this returns false.
  switch (report.outcome) {
    case BinOutcome::kFinished:
      break;
    case BinOutcome::kNotPlanned:
      std::fprintf(stderr, "pointfield: the stepping could not be planned\n");
      return false;
    case BinOutcome::kNoMemory:
      std::fprintf(stderr, "pointfield: %s: out of memory\n",
                   reader->shown().c_str());
      return false;
    default:
      std::fprintf(stderr,
                   "pointfield: %s: cannot be read, or changed while it was "
                   "read\n",
                   reader->shown().c_str());
      return false;
  }
  std::printf("intervals stepped: %llu\noccupied: %llu\n",
              static_cast<unsigned long long>(report.intervals_stepped),
              static_cast<unsigned long long>(report.rows_written));
  std::printf("left out: %s .. %s\n",
              format_coordinate(report.final_lower).c_str(),
              format_coordinate(max_x).c_str());
  if (report.stop == SteppingStop::kStalled)
    std::printf("stalls: yes, the width does not raise the lower bound %s\n",
                format_coordinate(report.final_lower).c_str());
  else
    std::printf("stalls: no\n");
  return true;
}

}  // namespace

int info_main(int argc, char** argv) {
  static const option kOptions[] = {
      {"width", required_argument, nullptr, 'w'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  const char* width_text = nullptr;
  start_options();
  // With the leading colon in the option string getopt_long prints no message itself and returns
  // ':' for a missing WIDTH and '?' for an unknown option; both reach the default case. A repeated
  // -w replaces the earlier text.
  for (int option;
       (option = getopt_long(argc, argv, ":w:h", kOptions, nullptr)) != -1;) {
    switch (option) {
      case 'w':
        width_text = optarg;
        break;
      case 'h':
        std::fputs(kInfoHelp, stdout);
        return 0;
      default:
        return option_error("info", argv);
    }
  }
  if (argc - optind != 1)
    return usage_error("info", "info takes one INPUT");
  double width = 0;
  if (width_text != nullptr) {
    if (!read_number("info", "--width", width_text, &width))
      return kUsageStatus;
    // Written as a negation so that NaN is refused too; 0 is accepted.
    if (!(width >= 0))
      return usage_error("info", "--width must be a number >= 0");
  }

  FieldReader reader;
  // The number of passes has to match the reads below: one for the summary, and a second for
  // print_stepping when a width is given.
  if (!reader.open(argv[optind], width_text != nullptr ? 2 : 1, "info"))
    return 1;
  AxisSummary x_axis;
  AxisSummary y_axis;
  FieldBounds bounds;
  bool sorted = true;
  double previous_x = 0.0;
  // Keeps the first X from being compared with the 0.0 in previous_x, which would call a field
  // that starts at -5 unsorted. Like previous_x it lives outside the callback, so order is also
  // checked from one block to the next.
  bool first = true;
  bool read = reader.pass([&](const Point* points, std::size_t count) {
    // Kept apart from x_axis, which skips NaN: these bounds can be NaN, as the test for the
    // warning below shows, and they are the ones print_stepping steps between.
    bounds.add(points, count);
    for (std::size_t i = 0; i < count; ++i) {
      x_axis.add(points[i].x);
      y_axis.add(points[i].y);
      // Only a strict fall clears the flag, so equal neighbours count as sorted.
      if (!first && points[i].x < previous_x)
        sorted = false;
      previous_x = points[i].x;
      first = false;
    }
    return true;
  });
  // This function has printed no results yet, so a failed read leaves no partial summary.
  if (!read)
    return 1;
  std::printf("points: %llu\ntrailing bytes: %zu\n",
              static_cast<unsigned long long>(reader.point_count()),
              reader.trailing_bytes());
  print_axis("x", x_axis);
  print_axis("y", y_axis);
  std::printf("x sorted: %s\n", sorted ? "yes" : "no");
  if (x_axis.nans != 0)
    warn_of_nan_x(reader.shown(), x_axis.nans, std::isnan(bounds.min_x()));
  // An empty field has no bounds to step between, so a given width adds nothing and the status is
  // still 0.
  if (width_text == nullptr || bounds.empty())
    return 0;
  return print_stepping(&reader, bounds.min_x(), bounds.max_x(), width) ? 0 : 1;
}
