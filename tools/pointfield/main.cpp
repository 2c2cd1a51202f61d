// pointfield: make, read and check point-field files, the headerless
// little-endian X, Y doubles that velmarit reads and writes.
//
//   pointfield pack INPUT OUTPUT      text "X Y" lines to a point field
//   pointfield dump INPUT [OUTPUT]    a point field to text lines
//   pointfield info [-w WIDTH] INPUT  counts, bounds, specials, and for a
//                                     width what velmarit would step
//
// '-' names standard input or output.  Errors go to standard error, naming
// the file (and line); the exit status is 0 on success, 1 on failure and 2
// for a wrong command line.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "pointfield_commands.h"

namespace {

constexpr const char* kUsage =
    "usage: pointfield pack INPUT OUTPUT\n"
    "       pointfield dump INPUT [OUTPUT]\n"
    "       pointfield info [-w WIDTH] INPUT\n"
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
    "\n"
    "'-' is standard input or output.  Exit status: 0 success, 1 failure,\n"
    "2 wrong usage.\n";

int usage_error(const char* why) {
  std::fprintf(stderr, "pointfield: %s\n%s", why, kUsage);
  return 2;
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
  return usage_error(("unknown command '" + std::string(command) + "'").c_str());
}
