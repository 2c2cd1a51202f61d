// pointfield thin: velmarit's thinning for scripts.  The same engine
// writes the same bytes; what differs is the conventions around it: the
// output is replaced only once it is complete, messages are English on
// standard error, and the exit status tells success from failure.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "command_line.h"
#include "coordinate_text.h"
#include "field_binning.h"
#include "field_source.h"
#include "output_target.h"
#include "pass_ticker.h"
#include "platform/file_services.h"
#include "platform/memory_budget.h"
#include "platform/worker_threads.h"
#include "point_field/point_field.h"
#include "point_field/record_index.h"
#include "pointfield_commands.h"
#include "transform/field_thinning.h"

namespace {

constexpr const char* kThinHelp =
    "usage: pointfield thin -w WIDTH [options] INPUT OUTPUT\n"
    "\n"
    "Writes the centroid of every occupied interval of X, as velmarit does:\n"
    "without --origin and --keep-last OUTPUT holds velmarit's bytes.  OUTPUT\n"
    "is replaced only when the run succeeds.  One summary line goes to\n"
    "standard error: points read and written, the X bounds, the width and\n"
    "the stretch left out, each number exact.\n"
    "\n"
    "  -w, --width WIDTH    the width of an interval (a number > 0)\n"
    "      --origin X0      step from X0 instead of the smallest X; points\n"
    "                       below it are left out\n"
    "      --keep-last      the stretch at the end is an interval of its own\n"
    "  -q, --quiet          no summary line\n"
    "  -h, --help           show this help\n"
    "\n"
    "Exit status: 0 success; 1 failure (also a stall of the stepping and\n"
    "infinite X bounds, where velmarit reports an error); 2 wrong usage.\n"
    "'-' is standard input or output.\n";

enum ThinOption {
  kOriginOption = 256,
  kKeepLastOption,
};

struct ThinSettings {
  double width = 0.0;
  bool origin_given = false;
  double origin = 0.0;
  bool keep_last = false;
  bool quiet = false;
  const char* input = nullptr;
  const char* output = nullptr;
};

// What either engine entry tells of a run, as thin words it.
struct ThinResult {
  bool failed = false;  // a message has been printed
  RecordIndex points_read = 0;
  double min_x = 0.0;
  double max_x = 0.0;
  bool bounds_finite = true;
  double final_lower = 0.0;
  SteppingStop stop = SteppingStop::kPassedMax;
  std::uint64_t written = 0;
};

// Records as velmarit writes them: X then Y, least significant byte first.
bool write_centroid(OutputTarget* target, double x, double y) {
  unsigned char record[kRecordBytes];
  encode_record({x, y}, record);
  return target->write(record, sizeof record);
}

class CentroidOutput final : public CentroidSink {
 public:
  explicit CentroidOutput(OutputTarget* target) : target_(target) {}

  bool start(const RunReport&) override { return true; }

  bool take(double mean_x, double mean_y) override {
    return write_centroid(target_, mean_x, mean_y);
  }

  std::size_t take_batch(const Point* centroids, std::size_t count) override {
    unsigned char records[kBatch * kRecordBytes];
    std::size_t taken = 0;
    while (taken < count) {
      const std::size_t now = std::min(kBatch, count - taken);
      for (std::size_t i = 0; i < now; ++i)
        encode_record(centroids[taken + i], records + i * kRecordBytes);
      if (!target_->write(records, now * kRecordBytes))
        return taken;
      taken += now;
    }
    return count;
  }

  // A failed run leaves the output as it was: finish() is never called.
  void abandon() override {}

 private:
  static constexpr std::size_t kBatch = 256;
  OutputTarget* target_;
};

// The means of bin's rows, for an origin or a kept last stretch.
class MeanOutput final : public IntervalRowSink {
 public:
  explicit MeanOutput(OutputTarget* target) : target_(target) {}

  bool start(const BinReport&) override { return true; }

  bool take(const IntervalRow& row) override {
    return write_centroid(target_, row.values[0], row.values[1]);
  }

  void abandon() override {}

 private:
  OutputTarget* target_;
};

void say(const std::string& shown, const std::string& what) {
  std::fprintf(stderr, "pointfield: %s: %s\n", shown.c_str(), what.c_str());
}

// velmarit's own run, on velmarit's engine entry.
ThinResult thin_by_velmarits_run(const ThinSettings& settings,
                                 RecordReader* records,
                                 const std::string& shown,
                                 OutputTarget* target) {
  ThinResult result;
  CentroidOutput sink(target);
  RunReport report;
  const RunOptions options{worker_thread_count(), memory_budget_bytes(),
                           nullptr};
  {
    PassTicker ticker("thin");
    thin_field(*records, settings.width, options, &sink, &report);
  }
  result.points_read = report.points_read;
  result.min_x = report.min_x;
  result.max_x = report.max_x;
  // A field without points has no bounds to be infinite.
  result.bounds_finite = report.points_read == 0 || report.bounds_finite;
  result.final_lower = report.stepping.final_lower;
  result.stop = report.stepping.stop;
  result.written = static_cast<std::uint64_t>(report.stepping.written);
  switch (report.outcome) {
    case RunOutcome::kFinished:
      if (report.stepping.stop == SteppingStop::kWriteFailed)
        result.failed = true;  // the output said why
      break;
    case RunOutcome::kNoMemory:
      say(shown, "out of memory");
      result.failed = true;
      break;
    case RunOutcome::kReadFailed:
    case RunOutcome::kCancelled:  // thin sets no cancel flag
      say(shown, "cannot be read, or changed while it was read");
      result.failed = true;
      break;
    case RunOutcome::kSinkRefused:
      result.failed = true;  // the sink never refuses
      break;
  }
  return result;
}

// The intervals of bin, from an origin or with the last stretch kept, and
// their means, which are velmarit's centroids of the same intervals.
ThinResult thin_by_bins(const ThinSettings& settings, RecordReader* records,
                        const std::string& shown, OutputTarget* target) {
  ThinResult result;
  MeanOutput sink(target);
  BinOptions options;
  options.statistics = {Statistic::kMean};
  options.origin_given = settings.origin_given;
  options.origin = settings.origin;
  options.keep_last = settings.keep_last;
  options.workers = worker_thread_count();
  options.memory_budget_bytes = memory_budget_bytes();
  BinReport report;
  {
    PassTicker ticker("thin");
    bin_field(*records, settings.width, options, &sink, &report);
  }
  result.points_read = report.points_read;
  result.min_x = report.min_x;
  result.max_x = report.max_x;
  result.final_lower = report.final_lower;
  result.stop = report.stop;
  result.written = report.rows_written;
  switch (report.outcome) {
    case BinOutcome::kFinished:
      break;
    case BinOutcome::kBoundsNotFinite:
      result.bounds_finite = false;
      break;
    case BinOutcome::kNotPlanned:
      say(shown, "the stepping could not be planned");
      result.failed = true;
      break;
    case BinOutcome::kNoMemory:
      say(shown, "out of memory");
      result.failed = true;
      break;
    case BinOutcome::kReadFailed:
    case BinOutcome::kCancelled:
      say(shown, "cannot be read, or changed while it was read");
      result.failed = true;
      break;
    case BinOutcome::kSinkRefused:
    case BinOutcome::kWriteFailed:
      result.failed = true;  // the output said why
      break;
  }
  return result;
}

// "N points read, M written; X bounds A .. B; width W; left out L .. B".
std::string summary_of(const ThinSettings& settings, const ThinResult& result) {
  std::string line = std::to_string(result.points_read) + " points read, " +
                     std::to_string(result.written) + " written";
  if (result.points_read == 0)
    return line;
  line += "; X bounds " + format_coordinate(result.min_x) + " .. " +
          format_coordinate(result.max_x) + "; width " +
          format_coordinate(settings.width);
  if (settings.origin_given)
    line += " from origin " + format_coordinate(settings.origin);
  line += settings.keep_last ? "; the last stretch " : "; left out ";
  line += format_coordinate(result.final_lower) + " .. " +
          format_coordinate(result.max_x);
  if (settings.keep_last)
    line += " kept";
  return line;
}

// Words the end of a run that met no failure of its own, finishes the
// output when the run succeeded, and returns the exit status.  Where
// velmarit reports an error (infinite bounds, a stall) thin fails.
int finish_run(const ThinSettings& settings, const ThinResult& result,
               const std::string& shown, OutputTarget* target) {
  if (!result.bounds_finite) {
    say(shown, "the X bounds " + format_coordinate(result.min_x) + " .. " +
                   format_coordinate(result.max_x) +
                   " are not finite: no interval can be stepped");
    return 1;
  }
  if (result.stop == SteppingStop::kStalled) {
    say(shown, "the width " + format_coordinate(settings.width) +
                   " does not raise the lower bound " +
                   format_coordinate(result.final_lower) +
                   ": the stepping stalls there");
    return 1;
  }
  if (!target->finish())
    return 1;
  if (result.points_read == 0)
    say(shown, "no points");
  else if (std::isnan(result.min_x))
    say(shown,
        "the first X is NaN, so are the X bounds: no interval is stepped");
  if (!settings.quiet)
    say(shown, summary_of(settings, result));
  return 0;
}

// Thins the field of |source| into |target|.  Returns the exit status.
int thin_source(const ThinSettings& settings, const FieldSource& source,
                const std::string& shown, OutputTarget* target) {
  RecordReader records;
  if (!source.open(&records)) {
    say(shown, std::strerror(errno));
    return 1;
  }
  // Without its size the file would pass for an empty one.
  if (records.size() < 0) {
    say(shown, "cannot be read, or changed while it was read");
    return 1;
  }
  const bool as_velmarit = !settings.origin_given && !settings.keep_last;
  ThinResult result =
      as_velmarit ? thin_by_velmarits_run(settings, &records, shown, target)
                  : thin_by_bins(settings, &records, shown, target);
  if (result.failed)
    return 1;
  return finish_run(settings, result, shown, target);
}

// Reads the command line into *settings; a status other than -1 ends the
// program with it.
int read_settings(int argc, char** argv, ThinSettings* settings) {
  static const option kOptions[] = {
      {"width", required_argument, nullptr, 'w'},
      {"origin", required_argument, nullptr, kOriginOption},
      {"keep-last", no_argument, nullptr, kKeepLastOption},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  const char* width_text = nullptr;
  start_options();
  for (int option;
       (option = getopt_long(argc, argv, ":w:qh", kOptions, nullptr)) != -1;) {
    switch (option) {
      case 'w':
        width_text = optarg;
        break;
      case kOriginOption:
        if (!read_number("thin", "--origin", optarg, &settings->origin))
          return kUsageStatus;
        if (!std::isfinite(settings->origin))
          return usage_error("thin", "--origin must be finite");
        settings->origin_given = true;
        break;
      case kKeepLastOption:
        settings->keep_last = true;
        break;
      case 'q':
        settings->quiet = true;
        break;
      case 'h':
        std::fputs(kThinHelp, stdout);
        return 0;
      default:
        return option_error("thin", argv);
    }
  }
  if (argc - optind != 2)
    return usage_error("thin", "thin takes INPUT and OUTPUT");
  settings->input = argv[optind];
  settings->output = argv[optind + 1];
  if (width_text == nullptr)
    return usage_error("thin", "thin needs -w WIDTH");
  if (!read_number("thin", "--width", width_text, &settings->width))
    return kUsageStatus;
  if (!(settings->width > 0))
    return usage_error("thin", "--width must be a number > 0");
  if (output_is_input("thin", settings->input, settings->output))
    return kUsageStatus;
  return -1;
}

}  // namespace

int thin_main(int argc, char** argv) {
  ThinSettings settings;
  if (int status = read_settings(argc, argv, &settings); status != -1)
    return status;
  // Held until done, so that a run that fails writes nothing anywhere,
  // standard output and devices included.
  OutputTarget target;
  if (!target.open(settings.output, /*hold_until_done=*/true))
    return 1;
  FieldSource source;
  source.name = settings.input;
  if (!is_regular_file(settings.input) &&
      !keep_stream(settings.input, "thin", &source.kept))
    return 1;
  UniqueDescriptor kept(source.kept);
  std::string shown =
      std::string(settings.input) == "-" ? "standard input" : settings.input;
  return thin_source(settings, source, shown, &target);
}
