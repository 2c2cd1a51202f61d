// pointfield pack: text to a point field.

#include <cstdio>
#include <string>
#include <string_view>

#include "command_line.h"
#include "output_target.h"
#include "pointfield_commands.h"
#include "text_input.h"

namespace {

// Turns lines of text into a point field. read_pack_settings fills a TextOptions and the two file
// names from the command line; pack_main then opens the output and passes read_text_points a
// callback that encodes one point as one record and writes it to the target. The settings have to
// be complete before that, because bad usage, a request for help or an output that is also the
// input must end the run before the output is opened. The target is finished only after the whole
// text has been read without an error.
constexpr const char* kPackHelp =
    "usage: pointfield pack [-H] [-c I,J] [-d CHAR] [--decimal-comma]\n"
    "                       [--missing TEXT]... [--missing-skip]\n"
    "                       [--segments skip|nan] [--time-unit UNIT]\n"
    "                       INPUT OUTPUT\n"
    "\n"
    "Reads text, one point a line, and writes the point field.  X and Y are\n"
    "separated by blanks, tabs or one comma; '#' starts a comment and blank\n"
    "lines pass; a UTF-8 byte-order mark is fine, and fields may be in\n"
    "double quotes (CSV).  Lines end in LF or CR LF, or all in CR alone\n"
    "(classic Mac OS); any other carriage return is an error.  Numbers are\n"
    "read in the C locale and rounded exactly; inf, -inf, nan and\n"
    "nan:0xBITS are read too.  A bad line is reported with its number and\n"
    "a hint at the option that would read it, and nothing is written.\n"
    "\n"
    "  -H, --header         the first line is a header: skip it\n"
    "  -c, --columns I,J    X is column I and Y column J (from 1) of wider\n"
    "                       text; the other columns may hold anything\n"
    "                       but a line break\n"
    "  -d, --delimiter CHAR each CHAR separates two fields (blanks around\n"
    "                       a field are not part of it)\n"
    "      --decimal-comma  numbers are written 1,5; fields are separated\n"
    "                       by ';' unless -d says otherwise\n"
    "      --missing TEXT   a field that is TEXT (after its quotes) is a\n"
    "                       missing value, read as nan; give it again for\n"
    "                       more texts ('' for an empty field)\n"
    "      --missing-skip   a record with a missing X or Y is left out\n"
    "      --segments skip|nan\n"
    "                       a line starting with '>' (GMT's segment header)\n"
    "                       is dropped, or written as the point (nan, nan)\n"
    "                       as GMT's binary output writes it\n"
    "      --time-unit UNIT X is an ISO 8601 time, such as\n"
    "                       2024-03-01T12:30:00.25+01:00 (no zone: UTC),\n"
    "                       written as unix (seconds since 1970), mjd\n"
    "                       (Modified Julian Date) or jd (Julian Date),\n"
    "                       rounded once; a number in X is taken as it is\n"
    "  -h, --help           show this help\n"
    "\n"
    "'-' is standard input or output.\n";

// Long options without a short letter start at 256, above any character code, so they cannot
// collide in the switch with 'c' (99) or with the ':' and '?' that getopt_long returns for errors.
enum PackOption {
  kDecimalCommaOption = 256,
  kMissingOption,
  kMissingSkipOption,
  kSegmentsOption,
  kTimeUnitOption,
};

// Reads the command line into *options, *input and *output; a status
// other than -1 ends the program with it.
int read_pack_settings(int argc, char** argv, TextOptions* options,
                       const char** input, const char** output) {
  // The null third member makes getopt_long return the fourth, so --columns and -c arrive at the
  // same case. The row of zeros ends the table and must stay last.
  static const option kOptions[] = {
      {"header", no_argument, nullptr, 'H'},
      {"columns", required_argument, nullptr, 'c'},
      {"delimiter", required_argument, nullptr, 'd'},
      {"decimal-comma", no_argument, nullptr, kDecimalCommaOption},
      {"missing", required_argument, nullptr, kMissingOption},
      {"missing-skip", no_argument, nullptr, kMissingSkipOption},
      {"segments", required_argument, nullptr, kSegmentsOption},
      {"time-unit", required_argument, nullptr, kTimeUnitOption},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  start_options();
  // The leading ':' in the option string keeps getopt_long from printing its own messages and
  // makes it return ':' for a missing argument, apart from the '?' of an unknown option.
  for (int option; (option = getopt_long(argc, argv, ":Hc:d:h", kOptions,
                                         nullptr)) != -1;) {
    switch (option) {
      case 'H':
        options->header = true;
        break;
      case 'c':
        if (!parse_columns(optarg, options))
          return usage_error("pack",
                             "--columns takes I,J, two column "
                             "numbers from 1 to 1000");
        break;
      case 'd':
        if (!parse_delimiter(optarg, &options->delimiter))
          return usage_error("pack",
                             "--delimiter takes one character: a tab, a "
                             "blank or punctuation other than \" # + - .");
        break;
      case kDecimalCommaOption:
        options->decimal_comma = true;
        break;
      case kMissingOption:
        // Repeated --missing options add up, whereas a second --segments replaces the first.
        options->missing.emplace_back(optarg);
        break;
      case kMissingSkipOption:
        options->missing_skip = true;
        break;
      case kSegmentsOption:
        // The string_view makes == compare the characters; two plain char pointers would compare
        // addresses. The match is exact, so "SKIP" is a usage error.
        if (std::string_view(optarg) == "skip")
          options->segments = SegmentHeaders::kSkipped;
        else if (std::string_view(optarg) == "nan")
          options->segments = SegmentHeaders::kNaNRecord;
        else
          return usage_error("pack", "--segments is skip or nan");
        break;
      case kTimeUnitOption:
        if (!parse_time_unit(optarg, &options->time_unit))
          return usage_error("pack", "--time-unit is unix, mjd or jd");
        break;
      case 'h':
        // Help ends the parse at once: options after -h are not looked at, but a bad one before it
        // has already been refused.
        std::fputs(kPackHelp, stdout);
        return 0;
      default:
        // Both ':' and '?' end up here, so option_error has to serve for a missing argument as
        // well as for an unknown option.
        return option_error("pack", argv);
    }
  }
  // Checks on pairs of options wait until the loop is over, since the options may come in either
  // order: "-d , --decimal-comma" and "--decimal-comma -d ," are both refused here.
  if (options->decimal_comma && options->delimiter == ',')
    return usage_error("pack",
                       "--decimal-comma needs a delimiter other than the "
                       "comma (';' unless -d says otherwise)");
  if (options->missing_skip && options->missing.empty())
    return usage_error("pack",
                       "--missing-skip needs --missing TEXT, the texts of "
                       "missing values");
  // After the loop optind is the index of the first operand, so exactly two must remain. A lone
  // "-" counts as an operand, not an option, which lets it stand for a standard stream.
  if (argc - optind != 2)
    return usage_error("pack", "pack takes INPUT and OUTPUT");
  *input = argv[optind];
  *output = argv[optind + 1];
  // Needs both names, so it follows the count of operands, and it must pass before pack_main opens
  // the output for writing.
  if (output_is_input("pack", *input, *output))
    return kUsageStatus;
  return -1;
}

}  // namespace

int pack_main(int argc, char** argv) {
  TextOptions options;
  const char* input = nullptr;
  const char* output = nullptr;
  // A status of 0 is a real result here, that of --help, so the test has to be against -1 and not
  // against zero.
  if (int status = read_pack_settings(argc, argv, &options, &input, &output);
      status != -1)
    return status;

  OutputTarget target;
  // Held back until the whole text has been read: a bad line anywhere
  // writes nothing, not even to a device or standard output.
  if (!target.open(output, /*hold_until_done=*/true))
    return 1;
  // Called back with a point at a time. The record is a local array of kRecordBytes, so sizeof
  // gives the full record length, and the result of the write is handed back to the reader.
  bool read = read_text_points(input, options, "pack", [&](Point point) {
    unsigned char record[kRecordBytes];
    encode_record(point, record);
    return target.write(record, sizeof record);
  });
  // The order matters: a failed read short-circuits the test, so finish is not called and a
  // partial field is not completed.
  if (!read || !target.finish())
    return 1;
  return 0;
}
