// pointfield bin: statistics of every occupied interval, by velmarit's
// stepping unless asked otherwise.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "coordinate_text.h"
#include "field_binning.h"
#include "field_source.h"
#include "interval_statistics.h"
#include "message_text.h"
#include "nan_x_warning.h"
#include "output_target.h"
#include "pass_ticker.h"
#include "platform/file_services.h"
#include "platform/freed_memory.h"
#include "platform/memory_budget.h"
#include "platform/temporary_files.h"
#include "platform/worker_threads.h"
#include "point_field/field_view.h"
#include "pointfield_commands.h"
#include "progress_meter.h"
#include "row_text.h"
#include "text_format.h"
#include "text_input.h"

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
    "      --bounds RULE    stepped (default): velmarit's repeated addition;\n"
    "                       multiplied: the numpy/pandas idiom, interval\n"
    "                       floor((x - origin) / width), bounds\n"
    "                       origin + k * width rounded once\n"
    "      --mean RULE      extended (default): velmarit's centroids;\n"
    "                       exact: the correctly rounded mean, the exact\n"
    "                       sum divided by the count and rounded once\n"
    "      --skip-nan       NaN Y values are left out of mean and sum too\n"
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
  kBoundsOption,
  kMeanOption,
  kSkipNanOption,
};

struct BinSettings {
  double width = 0.0;
  std::vector<Statistic> statistics;
  bool origin_given = false;
  double origin = 0.0;
  bool keep_last = false;
  BoundsRule bounds = BoundsRule::kStepped;
  MeanRule mean = MeanRule::kExtended;
  bool skip_nan = false;
  TextLayout layout = TextLayout::kCsv;
  bool header = true;
  bool text_input = false;
  TextOptions text;
  const char* input = nullptr;
  const char* output = "-";
};

// Writes the rows bin_field hands on, in the chosen layout, behind the
// header line of csv and tsv unless asked not to.
class RowWriter final : public IntervalRowSink {
 public:
  RowWriter(const BinSettings& settings, OutputTarget* target)
      : settings_(settings),
        target_(target),
        text_(separator_of(settings.layout), count_columns(settings)) {}

  bool start(const BinReport&) override {
    return !settings_.header || settings_.layout == TextLayout::kNum ||
           target_->write(header_line(column_names(settings_.statistics),
                                      settings_.layout));
  }

  bool take(const IntervalRow& row) override { return take_rows(&row, 1) == 1; }

  std::size_t take_rows(const IntervalRow* rows, std::size_t count) override {
    if (keep_freed_memory_) {
      // The first row comes once the passes are done and their workers
      // gone; the tables are let go of soon after, and the process ends,
      // which takes their pages back at less cost than a trim per heap.
      keep_freed_memory_ = false;
      keep_freed_memory_until_exit();
    }
    if (settings_.layout == TextLayout::kNum) {
      // A batch's values lie one after another, two to a row, which on a
      // little-endian processor are the records' bytes already.
      if (values_are_records(rows, count))
        return target_->write(rows[0].values, count * kRecordBytes) ? count : 0;
      records_.resize(count * kRecordBytes);
      for (std::size_t i = 0; i < count; ++i)
        encode_record({rows[i].values[0], rows[i].values[1]},
                      records_.data() + i * kRecordBytes);
      return target_->write(records_.data(), records_.size()) ? count : 0;
    }
    return text_.add(rows, count, write_text()) ? count : 0;
  }

  // What the output keeps of a failed run is left as it stands.
  void abandon() override {}

  // The values carry the lower and upper statistics; nothing else here
  // looks at the bounds.
  bool reads_bounds() const override { return false; }

  // Memory freed from the first row on stays with the allocator until the
  // process ends; only for a run where no other thread of the program
  // allocates meanwhile.
  void keep_freed_memory_from_first_row() { keep_freed_memory_ = true; }

  // The rows gathered for their text; false when that write failed.
  bool flush() { return text_.flush(write_text()); }

 private:
  // For each column of a row, whether it is the count.
  static std::vector<bool> count_columns(const BinSettings& settings) {
    std::vector<bool> columns;
    for (Statistic statistic : settings.statistics)
      for (std::size_t i = column_names({statistic}).size(); i > 0; --i)
        columns.push_back(statistic == Statistic::kCount);
    return columns;
  }

  static bool values_are_records(const IntervalRow* rows, std::size_t count) {
    if constexpr (std::endian::native != std::endian::little) {
      return false;
    } else {
      static_assert(kRecordBytes == 2 * sizeof(double));
      for (std::size_t i = 0; i < count; ++i)
        if (rows[i].values != rows[0].values + 2 * i)
          return false;
      return count > 0;
    }
  }

  std::function<bool(const std::string&)> write_text() {
    return [this](const std::string& text) { return target_->write(text); };
  }

  const BinSettings& settings_;
  OutputTarget* target_;
  RowText text_;                        // of csv and tsv
  std::vector<unsigned char> records_;  // of one batch, in num
  bool keep_freed_memory_ = false;
};

// Reports the stretch left out, as velmarit does, and how many points no
// interval took: those of the stretch, below the origin and with a NaN X.
void report_left_out(const BinSettings& settings, const BinReport& report,
                     const std::string& shown) {
  const std::uint64_t left_out = report.points_in_no_interval;
  if (!settings.keep_last || left_out > 0) {
    std::string stretch =
        settings.keep_last
            ? ""
            : "left out: " + format_coordinate(report.final_lower) + " .. " +
                  format_coordinate(report.max_x) + "; ";
    std::fprintf(stderr, "pointfield: %s: %s%llu points in no interval\n",
                 shown.c_str(), stretch.c_str(),
                 static_cast<unsigned long long>(left_out));
  }
  if (report.stop == SteppingStop::kStalled)
    std::fprintf(stderr,
                 "pointfield: %s: the width does not raise the lower bound "
                 "%s: the stepping stalls there\n",
                 shown.c_str(), format_coordinate(report.final_lower).c_str());
}

// Prints what the report of a run says, and returns the exit status.
int report_run(const BinSettings& settings, const BinReport& report,
               const std::string& shown, RowWriter* rows,
               OutputTarget* target) {
  switch (report.outcome) {
    case BinOutcome::kFinished:
      break;
    case BinOutcome::kBoundsNotFinite:
      std::fprintf(stderr,
                   "pointfield: %s: the X bounds %s .. %s are not finite\n",
                   shown.c_str(), format_coordinate(report.min_x).c_str(),
                   format_coordinate(report.max_x).c_str());
      return 1;
    case BinOutcome::kNotPlanned:
      if (settings.bounds == BoundsRule::kMultiplied)
        std::fprintf(stderr,
                     "pointfield: %s: the largest X lies in interval 2^53 "
                     "or beyond: the multiplied bounds count no further\n",
                     shown.c_str());
      else
        std::fprintf(stderr, "pointfield: the stepping could not be planned\n");
      return 1;
    case BinOutcome::kNoMemory:
      std::fprintf(stderr, "pointfield: %s: out of memory\n", shown.c_str());
      return 1;
    case BinOutcome::kReadFailed:
    case BinOutcome::kCancelled:  // bin sets no cancel flag
      std::fprintf(stderr,
                   "pointfield: %s: cannot be read, or changed while it was "
                   "read\n",
                   shown.c_str());
      return 1;
    case BinOutcome::kSinkRefused:
    case BinOutcome::kWriteFailed:
      return 1;  // the output said why
  }
  if (report.points_read == 0) {
    std::fprintf(stderr, "pointfield: %s: no points\n", shown.c_str());
    return target->finish() ? 0 : 1;
  }
  if (std::isnan(report.min_x)) {
    warn_of_nan_x(shown, kNaNCountUnknown, /*first_is_nan=*/true);
    return target->finish() ? 0 : 1;
  }
  if (!rows->flush() || !target->finish())
    return 1;
  if (report.nan_x)
    warn_of_nan_x(shown, kNaNCountUnknown, /*first_is_nan=*/false);
  report_left_out(settings, report, shown);
  return 0;
}

// Bins the field of |source| with every worker the program would use,
// within the memory budget it runs with.  Returns the exit status.
int bin_source(const BinSettings& settings, const FieldSource& source,
               const std::string& shown, OutputTarget* target) {
  RecordReader records;
  if (!source.open(&records)) {
    std::fprintf(stderr, "pointfield: %s: %s\n", shown.c_str(),
                 std::strerror(errno));
    return 1;
  }
  BinReport report;
  RowWriter rows(settings, target);
  // Without its size the file would pass for an empty one.
  if (records.size() < 0) {
    report.outcome = BinOutcome::kReadFailed;
  } else {
    BinOptions options;
    options.statistics = settings.statistics;
    options.origin_given = settings.origin_given;
    options.origin = settings.origin;
    options.keep_last = settings.keep_last;
    options.bounds = settings.bounds;
    options.mean = settings.mean;
    options.skip_nan = settings.skip_nan;
    options.workers = worker_thread_count();
    options.memory_budget_bytes = memory_budget_bytes();
    PassTicker ticker("bin");
    // The ticker's thread formats its line at any moment.
    if (!ticker.ticking())
      rows.keep_freed_memory_from_first_row();
    bin_field(records, settings.width, options, &rows, &report);
  }
  return report_run(settings, report, shown, &rows, target);
}

// Reads the command line into *settings; a status other than -1 ends the
// program with it.
int read_settings(int argc, char** argv, BinSettings* settings) {
  static const option kOptions[] = {
      {"width", required_argument, nullptr, 'w'},
      {"stats", required_argument, nullptr, 's'},
      {"origin", required_argument, nullptr, kOriginOption},
      {"keep-last", no_argument, nullptr, kKeepLastOption},
      {"bounds", required_argument, nullptr, kBoundsOption},
      {"mean", required_argument, nullptr, kMeanOption},
      {"skip-nan", no_argument, nullptr, kSkipNanOption},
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
      case kBoundsOption:
        if (std::strcmp(optarg, "stepped") == 0)
          settings->bounds = BoundsRule::kStepped;
        else if (std::strcmp(optarg, "multiplied") == 0)
          settings->bounds = BoundsRule::kMultiplied;
        else
          return usage_error("bin", "--bounds is stepped or multiplied");
        break;
      case kMeanOption:
        if (std::strcmp(optarg, "extended") == 0)
          settings->mean = MeanRule::kExtended;
        else if (std::strcmp(optarg, "exact") == 0)
          settings->mean = MeanRule::kExact;
        else
          return usage_error("bin", "--mean is extended or exact");
        break;
      case kSkipNanOption:
        settings->skip_nan = true;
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
    if (!keep_stream(settings.input, "bin", &source.kept))
      return 1;
  }
  UniqueDescriptor kept(source.kept);
  std::string shown =
      std::string(settings.input) == "-" ? "standard input" : settings.input;
  return bin_source(settings, source, shown, &target);
}
