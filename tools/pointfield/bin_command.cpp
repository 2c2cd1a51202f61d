// pointfield bin: statistics of every occupied interval, by velmarit's
// stepping unless asked otherwise.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "command_line.h"
#include "coordinate_text.h"
#include "interval_statistics.h"
#include "message_text.h"
#include "output_target.h"
#include "platform/file_services.h"
#include "platform/temporary_files.h"
#include "point_field/field_view.h"
#include "pointfield_commands.h"
#include "progress_meter.h"
#include "text_format.h"
#include "text_input.h"
#include "transform/bounds_pass.h"
#include "transform/centroid_sums.h"
#include "transform/extended_precision.h"
#include "transform/interval_bins.h"
#include "transform/pass_resources.h"
#include "transform/ranged_passes.h"
#include "transform/stepping_plan.h"

namespace {

constexpr const char* kBinHelp =
    "usage: pointfield bin -w WIDTH [options] INPUT [OUTPUT]\n"
    "\n"
    "Writes one row of statistics for every interval of X that holds points.\n"
    "By default the intervals are velmarit's: they step from the smallest X\n"
    "by the same arithmetic, the stretch at the end is left out (reported\n"
    "on standard error), and the mean columns are velmarit's centroids bit\n"
    "for bit.\n"
    "\n"
    "  -w, --width WIDTH    the width of an interval (a number > 0)\n"
    "  -s, --stats LIST     comma-separated, in the order wanted (default\n"
    "                       count,mean; for num: mean): count, mean, sum,\n"
    "                       min, max, median, std, first, last, lower, upper\n"
    "      --origin X0      step from X0 instead; points below it are left\n"
    "                       out\n"
    "      --keep-last      the stretch at the end is an interval of its own\n"
    "  -f, --format FORMAT  csv (default), tsv, or num: a point field of the\n"
    "                       two columns the statistics give\n"
    "      --no-header      no header line in csv and tsv\n"
    "  -t, --text           INPUT is text, read as pack reads it\n"
    "  -H, --header         (text) the first line is a header: skip it\n"
    "  -c, --columns I,J    (text) X and Y are columns I and J\n"
    "  -h, --help           show this help\n"
    "\n"
    "min, max, median and std are of Y, over the values that are not NaN.\n"
    "median keeps the Y values of the intervals within the memory budget,\n"
    "which cuts the binning into ranges, a pass each, when they do not fit;\n"
    "every other statistic only a few numbers per occupied interval.\n"
    "OUTPUT defaults to standard output; '-' is standard input or output.\n";

enum BinOption {
  kOriginOption = 256,
  kKeepLastOption,
  kNoHeaderOption,
};

struct BinSettings {
  double width = 0.0;
  std::vector<Statistic> statistics;
  bool origin_given = false;
  double origin = 0.0;
  bool keep_last = false;
  TextLayout layout = TextLayout::kCsv;
  bool header = true;
  bool text_input = false;
  TextOptions text;
  const char* input = nullptr;
  const char* output = "-";
};

// The intervals of one run: the plan's, and the last stretch as one more
// when it is kept (keep_last_stretch).
struct Intervals {
  SteppingPlan plan;
  double max_x = 0.0;
  std::uint64_t stepped = 0;  // the intervals the stepping itself took
  double last_lower = 0.0;    // where the stepping stopped
  SteppingStop stop = SteppingStop::kPassedMax;

  double lower(std::uint64_t k) const { return lower_bound_of(plan, k); }

  double upper(std::uint64_t k, double width) const {
    if (k < stepped)
      return lower_bound_of(plan, k + 1);
    // The kept stretch ends where the next step would have ended, or at
    // max_x where the stepping stalled.
    double next = static_cast<double>(static_cast<Extended>(last_lower) +
                                      static_cast<Extended>(width));
    return next > last_lower ? next : max_x;
  }
};

struct Cell {
  bool is_count;
  std::uint64_t count;
  double value;
};

// The cells of one row, in the order of the chosen statistics.
template <class State>
void row_cells(const BinSettings& settings, const Intervals& intervals,
               std::uint64_t k, const State& state, double median,
               std::vector<Cell>* cells) {
  cells->clear();
  const CentroidSums& sums = sums_of(state);
  const FullState* full = full_of(state);
  auto number = [&](double value) { cells->push_back({false, 0, value}); };
  for (Statistic statistic : settings.statistics) {
    switch (statistic) {
      case Statistic::kCount:
        cells->push_back({true, sums.members, 0.0});
        break;
      case Statistic::kMean:
        number(mean_of(sums.sum_x, sums.members));
        number(mean_of(sums.sum_y, sums.members));
        break;
      case Statistic::kSum:
        number(static_cast<double>(sums.sum_x));
        number(static_cast<double>(sums.sum_y));
        break;
      case Statistic::kMin:
        number(min_of(*full));
        break;
      case Statistic::kMax:
        number(max_of(*full));
        break;
      case Statistic::kMedian:
        number(median);
        break;
      case Statistic::kStd:
        number(sample_std_of(*full));
        break;
      case Statistic::kFirst:
        number(full->first.x);
        number(full->first.y);
        break;
      case Statistic::kLast:
        number(full->last.x);
        number(full->last.y);
        break;
      case Statistic::kLower:
        number(intervals.lower(k));
        break;
      case Statistic::kUpper:
        number(intervals.upper(k, settings.width));
        break;
    }
  }
}

bool write_row(const BinSettings& settings, const std::vector<Cell>& cells,
               std::string* text, OutputTarget* target) {
  if (settings.layout == TextLayout::kNum) {
    auto value = [](const Cell& cell) {
      return cell.is_count ? static_cast<double>(cell.count) : cell.value;
    };
    unsigned char record[kRecordBytes];
    encode_record({value(cells[0]), value(cells[1])}, record);
    return target->write(record, sizeof record);
  }
  char separator = separator_of(settings.layout);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0)
      *text += separator;
    if (cells[i].is_count) {
      char digits[24];
      auto result =
          std::to_chars(digits, digits + sizeof digits, cells[i].count);
      text->append(digits, result.ptr);
    } else {
      append_coordinate(cells[i].value, text);
    }
  }
  *text += '\n';
  if (text->size() < (1 << 16))
    return true;
  bool written = target->write(*text);
  text->clear();
  return written;
}

// Writes the rows of the occupied intervals as the ranges hand them on.
template <class State>
class RowWriter {
 public:
  RowWriter(const BinSettings& settings, const Intervals& intervals,
            OutputTarget* target)
      : settings_(settings), intervals_(intervals), target_(target) {}

  // One range's rows; false once a write failed.
  bool write(const IntervalBins<State>& bins) {
    return bins.visit_with_values([&](std::uint64_t k, const State& state,
                                      double* values, std::size_t count) {
      members_ += sums_of(state).members;
      double median = count > 0 ? median_of(values, count) : no_value();
      row_cells(settings_, intervals_, k, state, median, &cells_);
      return write_row(settings_, cells_, &text_, target_);
    });
  }

  // What write() buffered; false when that write failed.
  bool flush() { return target_->write(text_); }

  // The points the intervals took.
  std::uint64_t members() const { return members_; }

 private:
  const BinSettings& settings_;
  const Intervals& intervals_;
  OutputTarget* target_;
  std::vector<Cell> cells_;
  std::string text_;
  std::uint64_t members_ = 0;
};

// Reports the stretch left out, as velmarit does, and how many points no
// interval took: those of the stretch, below the origin and with a NaN X.
void report_left_out(const BinSettings& settings, const Intervals& intervals,
                     std::uint64_t left_out, const std::string& shown) {
  if (!settings.keep_last || left_out > 0) {
    std::string stretch =
        settings.keep_last
            ? ""
            : "left out: " + format_coordinate(intervals.last_lower) + " .. " +
                  format_coordinate(intervals.max_x) + "; ";
    std::fprintf(stderr, "pointfield: %s: %s%llu points in no interval\n",
                 shown.c_str(), stretch.c_str(),
                 static_cast<unsigned long long>(left_out));
  }
  if (intervals.stop == SteppingStop::kStalled)
    std::fprintf(stderr,
                 "pointfield: %s: the width does not raise the lower bound "
                 "%s: the stepping stalls there\n",
                 shown.c_str(),
                 format_coordinate(intervals.last_lower).c_str());
}

// The header line of csv and tsv, unless asked not to.
bool write_header(const BinSettings& settings, OutputTarget* target) {
  return !settings.header || settings.layout == TextLayout::kNum ||
         target->write(
             header_line(column_names(settings.statistics), settings.layout));
}

// What ends a run before any interval: no points (an output with its
// header only), a NaN first X (velmarit steps nothing from it, and neither
// does bin), infinite bounds (an error).  Returns the exit status then,
// otherwise -1.
int check_bounds(const BinSettings& settings, bool empty, double min_x,
                 double max_x, const std::string& shown, OutputTarget* target) {
  if (empty) {
    std::fprintf(stderr, "pointfield: %s: no points\n", shown.c_str());
    return write_header(settings, target) && target->finish() ? 0 : 1;
  }
  if (std::isnan(min_x)) {
    std::fprintf(stderr,
                 "pointfield: %s: the first X is NaN, so are the X bounds: no "
                 "interval is stepped\n",
                 shown.c_str());
    return write_header(settings, target) && target->finish() ? 0 : 1;
  }
  if (std::isinf(min_x) || std::isinf(max_x)) {
    std::fprintf(stderr,
                 "pointfield: %s: the X bounds %s .. %s are not finite\n",
                 shown.c_str(), format_coordinate(min_x).c_str(),
                 format_coordinate(max_x).c_str());
    return 1;
  }
  return -1;
}

// Where the passes find the records: the input file by its name, or the
// unnamed temporary file that holds standard input, a pipe's bytes or the
// packed text, by the descriptor that made it.  A temporary file is never
// reopened by a name such as /proc/self/fd/N, which a chroot or a small
// container does not have.
struct FieldSource {
  const char* name = nullptr;
  int kept = -1;

  // Opens |records| on the source; false with errno set.  The kept file's
  // descriptor stays open for the readers after this one.
  bool open(RecordReader* records) const {
    if (kept < 0)
      return records->open(name);
    int copy = ::fcntl(kept, F_DUPFD_CLOEXEC, 0);
    return copy >= 0 && records->adopt(copy);
  }
};

// Shows how long a pass that reports nothing of its own has run, on a
// terminal and once it has taken more than a second.  Its thread is only
// started where there is a terminal to show it on, and a thread the system
// refuses (its stack cannot be had under a tight memory limit) means no
// progress line, never a failed run.
class PassTicker {
 public:
  explicit PassTicker(const std::string& label) : meter_(label, 0) {
    if (!meter_.on_terminal())
      return;
    try {
      thread_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
          meter_.advance(0);
          woken_.wait_for(lock, std::chrono::milliseconds(100));
        }
      });
    } catch (const std::system_error&) {
      // No ticker: the pass runs as it would without a terminal.
    }
  }

  ~PassTicker() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
      }
      woken_.notify_one();
      thread_.join();
    }
    meter_.finish();
  }

 private:
  ProgressMeter meter_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool done_ = false;
  std::thread thread_;
};

// Prints why a pass failed.
int report_pass_failure(PassStatus status, const std::string& shown) {
  std::fprintf(
      stderr, "pointfield: %s: %s\n", shown.c_str(),
      status == PassStatus::kNoMemory || status == PassStatus::kOverBudget
          ? "out of memory"
          : "cannot be read, or changed while it was read");
  return 1;
}

// Finds the X bounds of the field with every worker, the file
// unchanged after.
PassStatus find_bounds(const FieldView& field, unsigned workers,
                       FileBounds* bounds) {
  if (field.point_count() == 0)
    return PassStatus::kDone;
  PassTicker ticker("bin: the bounds");
  PassStatus status = find_x_bounds_in_file(field, workers, bounds);
  // The passes read only the records the file held when it was opened:
  // one rewritten or shortened meanwhile would bin other points than the
  // bounds were found for.
  if (status == PassStatus::kDone && !field.unchanged())
    status = PassStatus::kReadFailed;
  return status;
}

// Plans the intervals from the origin or the smallest X; false after
// saying why.
bool plan_intervals(const BinSettings& settings, const FileBounds& bounds,
                    Intervals* intervals) {
  intervals->max_x = bounds.max_x;
  double start = settings.origin_given ? settings.origin : bounds.min_x;
  if (build_stepping_plan(start, bounds.max_x, settings.width,
                          &intervals->plan) != 0) {
    std::fprintf(stderr, "pointfield: the stepping could not be planned\n");
    return false;
  }
  intervals->stepped = intervals->plan.interval_count;
  intervals->last_lower = intervals->plan.final_lower;
  intervals->stop = intervals->plan.stop;
  if (settings.keep_last)
    keep_last_stretch(&intervals->plan, bounds.max_x);
  return true;
}

// velmarit's passes, with every worker the program would use: the bounds,
// then the binning, each interval's state fed its points in file order,
// over all intervals at once or, when their states and kept values would
// not fit the memory budget, range by range.  Returns the exit status.
template <class State>
int bin_with_the_passes(const BinSettings& settings, const FieldSource& source,
                        const std::string& shown, OutputTarget* target) {
  RecordReader records;
  if (!source.open(&records)) {
    std::fprintf(stderr, "pointfield: %s: %s\n", shown.c_str(),
                 std::strerror(errno));
    return 1;
  }
  // Without its size the file would pass for an empty one.
  if (records.size() < 0)
    return report_pass_failure(PassStatus::kReadFailed, shown);
  const PassFit fit = pass_resources(records.record_count());
  const unsigned workers = fit.workers;
  FileBounds bounds;
  const FieldView field = records;
  if (PassStatus status = find_bounds(field, workers, &bounds);
      status != PassStatus::kDone)
    return report_pass_failure(status, shown);
  if (int status = check_bounds(settings, records.record_count() == 0,
                                bounds.min_x, bounds.max_x, shown, target);
      status != -1)
    return status;
  Intervals intervals;
  if (!plan_intervals(settings, bounds, &intervals))
    return 1;
  const SteppingPlan& plan = intervals.plan;
  const bool keep_y_values = needs_y_values(settings.statistics);
  LocatedSample sample =
      locate_sample(plan, bounds.sample, bounds.sample_stride);
  const BinningPasses passes{
      field, plan, sample, workers, fit.window_records, fit.table_bytes};
  RowWriter<State> rows(settings, intervals, target);
  if (!write_header(settings, target))
    return 1;
  bool written = true;
  PassStatus status = PassStatus::kDone;
  {
    PassTicker ticker("bin: binning");
    auto bins = std::make_unique<IntervalBins<State>>(keep_y_values);
    status = bin_range(passes, {0, plan.interval_count}, bins.get());
    if (status == PassStatus::kDone) {
      written = rows.write(*bins);
    } else if (status == PassStatus::kOverBudget ||
               status == PassStatus::kNoMemory) {
      // No row is written yet: the ranges start afresh.
      bins.reset();
      status = bin_in_ranges<State>(passes, keep_y_values,
                                    [&](const IntervalBins<State>& range) {
                                      written = rows.write(range);
                                      return written;
                                    });
    }
  }
  if (status != PassStatus::kDone)
    return report_pass_failure(status, shown);
  if (!written || !rows.flush() || !target->finish())
    return 1;
  report_left_out(settings, intervals, records.record_count() - rows.members(),
                  shown);
  return 0;
}

// Reads the command line into *settings; a status other than -1 ends the
// program with it.
int read_settings(int argc, char** argv, BinSettings* settings) {
  static const option kOptions[] = {
      {"width", required_argument, nullptr, 'w'},
      {"stats", required_argument, nullptr, 's'},
      {"origin", required_argument, nullptr, kOriginOption},
      {"keep-last", no_argument, nullptr, kKeepLastOption},
      {"format", required_argument, nullptr, 'f'},
      {"no-header", no_argument, nullptr, kNoHeaderOption},
      {"text", no_argument, nullptr, 't'},
      {"header", no_argument, nullptr, 'H'},
      {"columns", required_argument, nullptr, 'c'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  const char* width_text = nullptr;
  const char* statistics_text = nullptr;
  start_options();
  for (int option; (option = getopt_long(argc, argv, ":w:s:f:tHc:h", kOptions,
                                         nullptr)) != -1;) {
    switch (option) {
      case 'w':
        width_text = optarg;
        break;
      case 's':
        statistics_text = optarg;
        break;
      case kOriginOption:
        if (!read_number("bin", "--origin", optarg, &settings->origin))
          return kUsageStatus;
        if (!std::isfinite(settings->origin))
          return usage_error("bin", "--origin must be finite");
        settings->origin_given = true;
        break;
      case kKeepLastOption:
        settings->keep_last = true;
        break;
      case 'f':
        if (!parse_layout(optarg, /*binary_allowed=*/true, &settings->layout) ||
            settings->layout == TextLayout::kTxt)
          return usage_error("bin", "--format is csv, tsv or num");
        break;
      case kNoHeaderOption:
        settings->header = false;
        break;
      case 't':
        settings->text_input = true;
        break;
      case 'H':
        settings->text_input = true;
        settings->text.header = true;
        break;
      case 'c':
        settings->text_input = true;
        if (!parse_columns(optarg, &settings->text))
          return usage_error("bin",
                             "--columns takes I,J, two column numbers "
                             "from 1 to 1000");
        break;
      case 'h':
        std::fputs(kBinHelp, stdout);
        return 0;
      default:
        return option_error("bin", argv);
    }
  }
  int operands = argc - optind;
  if (operands != 1 && operands != 2)
    return usage_error("bin", "bin takes INPUT and an optional OUTPUT");
  settings->input = argv[optind];
  if (operands == 2)
    settings->output = argv[optind + 1];
  if (width_text == nullptr)
    return usage_error("bin", "bin needs -w WIDTH");
  if (!read_number("bin", "--width", width_text, &settings->width))
    return kUsageStatus;
  if (!(settings->width > 0))
    return usage_error("bin", "--width must be a number > 0");
  std::string error;
  if (statistics_text == nullptr)
    statistics_text =
        settings->layout == TextLayout::kNum ? "mean" : "count,mean";
  if (!parse_statistics(statistics_text, &settings->statistics, &error))
    return usage_error("bin", error);
  if (settings->layout == TextLayout::kNum &&
      column_names(settings->statistics).size() != 2)
    return usage_error("bin",
                       "--format num takes statistics of exactly two "
                       "columns, such as mean or lower,median");
  if (output_is_input("bin", settings->input, settings->output))
    return kUsageStatus;
  return -1;
}

bool is_regular_file(const char* name) {
  struct stat status {};

  return std::strcmp(name, "-") != 0 && ::stat(name, &status) == 0 &&
         S_ISREG(status.st_mode);
}

// Copies standard input, a pipe or a device into an unnamed temporary
// file, so that both passes read the same records.
bool keep_stream(const char* name, int* descriptor) {
  bool standard = std::strcmp(name, "-") == 0;
  int input = standard ? 0 : ::open(name, O_RDONLY | O_CLOEXEC);
  const char* shown = standard ? "standard input" : name;
  if (input < 0) {
    std::fprintf(stderr, "pointfield: %s: %s\n", shown, std::strerror(errno));
    return false;
  }
  *descriptor = open_scratch_file();
  bool kept = *descriptor >= 0;
  if (!kept)
    std::perror("pointfield: a temporary file for the input");
  std::vector<char> chunk(std::size_t{1} << 20);
  ProgressMeter progress("bin: keeping the input", 0);
  while (kept) {
    long got = read_some(input, chunk.data(), chunk.size());
    if (got < 0) {
      std::fprintf(stderr, "pointfield: %s: %s\n", shown, std::strerror(errno));
      kept = false;
      break;
    }
    if (got == 0)
      break;
    progress.advance(static_cast<std::uint64_t>(got));
    if (!write_fully(*descriptor, chunk.data(),
                     static_cast<std::size_t>(got))) {
      std::perror("pointfield: the temporary copy of the input");
      kept = false;
    }
  }
  if (!standard)
    ::close(input);
  return kept;
}

// Text input is packed into an unnamed temporary file first, so that both
// passes read records.
bool pack_text_input(const BinSettings& settings, int* descriptor) {
  *descriptor = open_scratch_file();
  if (*descriptor < 0) {
    std::perror("pointfield: a temporary file for the packed text");
    return false;
  }
  std::string records;
  bool write_failed = false;
  auto flush = [&] {
    write_failed = write_failed ||
                   !write_fully(*descriptor, records.data(), records.size());
    records.clear();
    return !write_failed;
  };
  bool read =
      read_text_points(settings.input, settings.text, "bin", [&](Point point) {
        unsigned char record[kRecordBytes];
        encode_record(point, record);
        records.append(reinterpret_cast<const char*>(record), sizeof record);
        return records.size() < (1 << 20) || flush();
      });
  if (read)
    flush();
  if (write_failed)
    std::perror("pointfield: the temporary file for the packed text");
  return read && !write_failed;
}

}  // namespace

int bin_main(int argc, char** argv) {
  BinSettings settings;
  if (int status = read_settings(argc, argv, &settings); status != -1)
    return status;
  // Opened first, as pack opens its output, so that an output that cannot
  // be had is refused before a long input is read.
  OutputTarget target;
  if (!target.open(settings.output, /*hold_until_done=*/false))
    return 1;

  // The passes read records from a regular file: text is packed, and a
  // stream kept, in an unnamed temporary file first.
  FieldSource source;
  source.name = settings.input;
  if (settings.text_input) {
    if (!pack_text_input(settings, &source.kept))
      return 1;
  } else if (!is_regular_file(settings.input)) {
    if (!keep_stream(settings.input, &source.kept))
      return 1;
  }
  UniqueDescriptor kept(source.kept);
  std::string shown =
      std::string(settings.input) == "-" ? "standard input" : settings.input;
  return needs_full_state(settings.statistics)
             ? bin_with_the_passes<FullState>(settings, source, shown, &target)
             : bin_with_the_passes<CentroidSums>(settings, source, shown,
                                                 &target);
}
