// pointfield: make, read, check, bin and draw point-field files, the
// headerless little-endian X, Y doubles that velmarit reads and writes.
// Errors go to standard error, naming the file (and line); the exit status
// is 0 on success, 1 on failure and 2 for a wrong command line.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "command_line.h"
#include "message_text.h"
#include "platform/interrupt_cleanup.h"
#include "pointfield_commands.h"

namespace {

constexpr const char* kUsage =
    "usage: pointfield pack [-H] [-c I,J] INPUT OUTPUT\n"
    "       pointfield dump [-f csv|tsv|txt] [--header] INPUT [OUTPUT]\n"
    "       pointfield info [-w WIDTH] INPUT\n"
    "       pointfield bin -w WIDTH [-s LIST] [options] INPUT [OUTPUT]\n"
    "       pointfield thin -w WIDTH [options] INPUT OUTPUT\n"
    "       pointfield plot [-o OUTPUT.png|.svg|.pdf|.eps] [options] FIELD...\n"
    "       pointfield --help | --version\n"
    "       pointfield COMMAND --help\n";

constexpr const char* kHelp =
    "pointfield: make, read, check, bin and draw point-field files\n"
    "(headerless little-endian IEEE-754 doubles X, Y, X, Y, ...).\n"
    "\n"
    "  pack   text (CSV, TSV, blank-separated) to a point field\n"
    "  dump   a point field to text that reads back to the same bits\n"
    "  info   counts, bounds and specials; with -w what velmarit steps\n"
    "  bin    count, mean, median, std, ... of every occupied interval\n"
    "  thin   velmarit's thinning with exit statuses and English messages\n"
    "  plot   fields drawn through gnuplot into a PNG, SVG, PDF or EPS\n"
    "\n"
    "'pointfield COMMAND --help' tells more.  '-' is standard input or\n"
    "output.  Exit status: 0 success, 1 failure, 2 wrong usage.\n";

struct Command {
  std::string_view name;
  int (*run)(int argc, char** argv);
};

constexpr Command kCommands[] = {
    {"pack", pack_main}, {"dump", dump_main}, {"info", info_main},
    {"bin", bin_main},   {"thin", thin_main}, {"plot", plot_main},
};

int dispatch(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "pointfield: no command given\n%s", kUsage);
    return kUsageStatus;
  }
  std::string_view command = argv[1];
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    std::fputs("\n", stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("pointfield %s\n", kPointfieldVersion);
    return 0;
  }
  for (const Command& known : kCommands)
    if (known.name == command)
      return known.run(argc - 1, argv + 1);
  std::fprintf(stderr, "pointfield: unknown command %s\n%s",
               quoted_prefix(command).c_str(), kUsage);
  return kUsageStatus;
}

}  // namespace

int main(int argc, char** argv) {
  // First, before any thread starts: every thread must inherit the blocked
  // signals, so that only the clean-up's own thread ever receives them.
  watch_interrupting_signals("pointfield");
  int status = 1;
  // Memory is the one thing the commands take without asking first (the
  // tables of bin and info, median's values); running out of it, like any
  // other exception, ends the run with a message, never an abort.
  try {
    status = dispatch(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "pointfield: out of memory\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pointfield: %s\n", error.what());
  }
  // Whatever went to standard output must have arrived: a full disk or a
  // closed pipe is a failure, not a silent success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "pointfield: standard output: %s\n",
                 std::strerror(errno));
    return 1;
  }
  return status;
}
