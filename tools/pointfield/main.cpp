// pointfield: make, read and check point-field files, the headerless
// little-endian X, Y doubles that velmarit reads and writes.
//
//   pointfield pack INPUT OUTPUT      text "X Y" lines to a point field
//   pointfield dump INPUT [OUTPUT]    a point field to text lines
//   pointfield info [-w WIDTH] INPUT  counts, bounds, specials, and for a
//                                     width what velmarit would step
//   pointfield plot [-o OUT] [-s WxH] FIELD...  a picture through gnuplot
//
// '-' names standard input or output.  Errors go to standard error, naming
// the file (and line); the exit status is 0 on success, 1 on failure and 2
// for a wrong command line.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pointfield_commands.h"

namespace {

constexpr const char* kUsage =
    "usage: pointfield pack INPUT OUTPUT\n"
    "       pointfield dump INPUT [OUTPUT]\n"
    "       pointfield info [-w WIDTH] INPUT\n"
    "       pointfield plot [-o OUTPUT.png|.svg] [-s WIDTHxHEIGHT] FIELD...\n"
    "       pointfield --help | --version\n";

constexpr const char* kHelp =
    "pointfield: make, read and check point-field files (headerless\n"
    "little-endian IEEE-754 doubles X, Y, X, Y, ...).\n"
    "\n"
    "  pack INPUT OUTPUT     read text, one point a line: X and Y separated\n"
    "                        by blanks, tabs or one comma; '#' starts a\n"
    "                        comment, blank lines pass.  Numbers are read in\n"
    "                        the C locale and rounded exactly; inf, -inf,\n"
    "                        nan and nan:0xBITS are accepted.  A bad line is\n"
    "                        an error and nothing is written.\n"
    "  dump INPUT [OUTPUT]   write one 'X Y' line a point, in the shortest\n"
    "                        form that reads back to the same bits (NaNs as\n"
    "                        nan:0xBITS); trailing bytes are reported.\n"
    "  info [-w WIDTH] INPUT points, trailing bytes, X and Y bounds, NaN and\n"
    "                        infinite counts, whether X is sorted; with a\n"
    "                        width, the intervals velmarit steps, how many\n"
    "                        are occupied, the stretch left out, any stall.\n"
    "  plot [-o OUT] [-s WxH] FIELD...\n"
    "                        draw fields through gnuplot into OUT (default\n"
    "                        plot.png; .svg for SVG; size default 1000x600):\n"
    "                        the first as points, the rest (thinned fields)\n"
    "                        as lines with markers, with a legend.\n"
    "\n"
    "'-' is standard input or output.  Exit status: 0 success, 1 failure,\n"
    "2 wrong usage.\n";

int usage_error(const char* why) {
  std::fprintf(stderr, "pointfield: %s\n%s", why, kUsage);
  return 2;
}

int plot_main(int argc, char** argv) {
  const char* output = "plot.png";
  int width = 1000;
  int height = 600;
  std::vector<const char*> fields;
  for (int i = 0; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (word == "-s" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 16 ||
          height < 16 || width > 20000 || height > 20000)
        return usage_error("plot size is WIDTHxHEIGHT, 16 to 20000 each");
    } else {
      fields.push_back(argv[i]);
    }
  }
  if (fields.empty())
    return usage_error("plot takes at least one FIELD");
  return plot_command(output, width, height, fields);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return usage_error("no command given");
  std::string_view command = argv[1];
  if (command == "--help" || command == "-h") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("pointfield %s\n", kPointfieldVersion);
    return 0;
  }
  if (command == "pack") {
    if (argc != 4)
      return usage_error("pack takes INPUT and OUTPUT");
    return pack_command(argv[2], argv[3]);
  }
  if (command == "dump") {
    if (argc != 3 && argc != 4)
      return usage_error("dump takes INPUT and an optional OUTPUT");
    return dump_command(argv[2], argc == 4 ? argv[3] : "-");
  }
  if (command == "info") {
    if (argc == 3)
      return info_command(argv[2], nullptr);
    if (argc == 5 && std::strcmp(argv[2], "-w") == 0)
      return info_command(argv[4], argv[3]);
    return usage_error("info takes [-w WIDTH] INPUT");
  }
  if (command == "plot")
    return plot_main(argc - 2, argv + 2);
  return usage_error(
      ("unknown command '" + std::string(command) + "'").c_str());
}
