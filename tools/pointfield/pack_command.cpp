// pointfield pack: text to a point field.

#include <cstdio>
#include <string>

#include "command_line.h"
#include "output_target.h"
#include "pointfield_commands.h"
#include "text_input.h"

namespace {

constexpr const char* kPackHelp =
    "usage: pointfield pack [-H] [-c I,J] INPUT OUTPUT\n"
    "\n"
    "Reads text, one point a line, and writes the point field.  X and Y are\n"
    "separated by blanks, tabs or one comma; '#' starts a comment and blank\n"
    "lines pass; a UTF-8 byte-order mark is fine, and fields may be in\n"
    "double quotes (CSV).  Lines end in LF or CR LF, or all in CR alone\n"
    "(classic Mac OS); any other carriage return is an error.  Numbers are\n"
    "read in the C locale and rounded exactly; inf, -inf, nan and\n"
    "nan:0xBITS are read too.  A bad line is reported with its number and\n"
    "nothing is written.\n"
    "\n"
    "  -H, --header         the first line is a header: skip it\n"
    "  -c, --columns I,J    X is column I and Y column J (from 1) of wider\n"
    "                       text; the other columns may hold anything\n"
    "                       but a line break\n"
    "  -h, --help           show this help\n"
    "\n"
    "'-' is standard input or output.\n";

}  // namespace

int pack_main(int argc, char** argv) {
  static const option kOptions[] = {
      {"header", no_argument, nullptr, 'H'},
      {"columns", required_argument, nullptr, 'c'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  TextOptions options;
  start_options();
  for (int option;
       (option = getopt_long(argc, argv, ":Hc:h", kOptions, nullptr)) != -1;) {
    switch (option) {
      case 'H':
        options.header = true;
        break;
      case 'c':
        if (!parse_columns(optarg, &options))
          return usage_error("pack",
                             "--columns takes I,J, two column "
                             "numbers from 1 to 1000");
        break;
      case 'h':
        std::fputs(kPackHelp, stdout);
        return 0;
      default:
        return option_error("pack", argv);
    }
  }
  if (argc - optind != 2)
    return usage_error("pack", "pack takes INPUT and OUTPUT");
  const char* input = argv[optind];
  const char* output = argv[optind + 1];
  if (output_is_input("pack", input, output))
    return kUsageStatus;

  OutputTarget target;
  // Held back until the whole text has been read: a bad line anywhere
  // writes nothing, not even to a device or standard output.
  if (!target.open(output, /*hold_until_done=*/true))
    return 1;
  bool read = read_text_points(input, options, "pack", [&](Point point) {
    unsigned char record[kRecordBytes];
    encode_record(point, record);
    return target.write(record, sizeof record);
  });
  if (!read || !target.finish())
    return 1;
  return 0;
}
