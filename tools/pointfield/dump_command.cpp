// pointfield dump: a point field to text.

#include <cstdio>
#include <string>

#include "command_line.h"
#include "coordinate_text.h"
#include "field_reader.h"
#include "iso_time.h"
#include "output_target.h"
#include "pointfield_commands.h"
#include "text_format.h"

namespace {

constexpr const char* kDumpHelp =
    "usage: pointfield dump [-f csv|tsv|txt] [--header] [--time-unit UNIT]\n"
    "                       INPUT [OUTPUT]\n"
    "\n"
    "Writes one line a point, X then Y, in the shortest form that reads back\n"
    "to the same bits: -0, inf and -inf as such, the usual NaN as nan (numpy,\n"
    "R and pandas read it) and any other NaN as nan:0x and its 16 hex bit\n"
    "digits, so that dump then pack gives the file back byte for byte.\n"
    "Trailing bytes that hold no complete point are reported.\n"
    "\n"
    "  -f, --format FORMAT  txt (X and Y separated by a blank, the default),\n"
    "                       csv (a comma) or tsv (a tab)\n"
    "      --header         start with a line naming the columns: x and y\n"
    "      --time-unit UNIT X is a time in unix seconds, mjd or jd days:\n"
    "                       written as ISO 8601 in UTC, such as\n"
    "                       2024-03-01T11:30:00.25Z, with the digits that\n"
    "                       pack --time-unit UNIT reads back to the same\n"
    "                       double (outside the years 0000 to 9999, and\n"
    "                       NaN and inf, as numbers)\n"
    "  -h, --help           show this help\n"
    "\n"
    "OUTPUT defaults to standard output; '-' is standard input or output.\n";

// Values from 256 on lie above every character, so these long-only options cannot collide with the
// 'f' and 'h' that getopt_long also returns.
enum DumpOption {
  kHeaderOption = 256,
  kTimeUnitOption,
};

}  // namespace

// Settles the whole command line before opening anything, then streams the points to the output
// block by block. Returns 2 for a wrong command line, 1 when opening, reading or writing fails,
// and 0 otherwise, trailing bytes included.
int dump_main(int argc, char** argv) {
  static const option kOptions[] = {
      {"format", required_argument, nullptr, 'f'},
      {"header", no_argument, nullptr, kHeaderOption},
      {"time-unit", required_argument, nullptr, kTimeUnitOption},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  TextLayout layout = TextLayout::kTxt;
  bool header = false;
  TimeUnit time_unit = TimeUnit::kNone;
  start_options();
  // The leading ':' makes a missing argument come back as ':' instead of '?'; both end in the
  // default case.
  for (int option;
       (option = getopt_long(argc, argv, ":f:h", kOptions, nullptr)) != -1;) {
    switch (option) {
      case 'f':
        if (!parse_layout(optarg, /*binary_allowed=*/false, &layout))
          return usage_error("dump", "--format is csv, tsv or txt");
        break;
      case kHeaderOption:
        header = true;
        break;
      case kTimeUnitOption:
        if (!parse_time_unit(optarg, &time_unit))
          return usage_error("dump", "--time-unit is unix, mjd or jd");
        break;
      case 'h':
        // Help wins as soon as it is met: words after it are not checked, while a bad option
        // before it has already been refused.
        std::fputs(kDumpHelp, stdout);
        return 0;
      default:
        return option_error("dump", argv);
    }
  }
  // The scan has moved operands behind the options, so "dump in --header out" leaves optind at 2
  // of 4 words: two operands, in their given order.
  int operands = argc - optind;
  if (operands != 1 && operands != 2)
    return usage_error("dump", "dump takes INPUT and an optional OUTPUT");
  const char* output = operands == 2 ? argv[optind + 1] : "-";
  if (output_is_input("dump", argv[optind], output))
    return kUsageStatus;

  FieldReader reader;
  if (!reader.open(argv[optind], 1, "dump"))
    return 1;
  OutputTarget target;
  if (!target.open(output, /*hold_until_done=*/false))
    return 1;
  // Written ahead of the pass, so an input without points still gets its header line.
  if (header && !target.write(header_line({"x", "y"}, layout)))
    return 1;
  char separator = separator_of(layout);
  // Declared outside the callback so that one buffer serves all blocks instead of being allocated
  // anew for each.
  std::string text;
  bool read = reader.pass([&](const Point* points, std::size_t count) {
    text.clear();
    for (std::size_t i = 0; i < count; ++i) {
      // Only X can be a time; Y stays a number under any unit. Without a unit, the point (1.5, -0)
      // becomes "1.5,-0" in csv.
      if (time_unit == TimeUnit::kNone)
        append_coordinate(points[i].x, &text);
      else
        append_iso_time(points[i].x, time_unit, &text);
      text += separator;
      append_coordinate(points[i].y, &text);
      text += '\n';
    }
    return target.write(text);
  });
  // A failed pass skips finish(), so output cut short is not completed as if it were whole.
  if (!read || !target.finish())
    return 1;
  // Reported once the output is finished, on standard error so that the message cannot mix with
  // points on standard output.
  if (reader.trailing_bytes() != 0)
    std::fprintf(stderr,
                 "pointfield: %s: %zu trailing bytes hold no complete point\n",
                 reader.shown().c_str(), reader.trailing_bytes());
  return 0;
}
