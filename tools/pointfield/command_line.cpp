#include "command_line.h"

#include <cstdio>

#include "coordinate_text.h"
#include "message_text.h"

int usage_error(const char* command, const std::string& why) {
  std::fprintf(stderr,
               "pointfield %s: %s\nTry 'pointfield %s --help' for more.\n",
               command, why.c_str(), command);
  return kUsageStatus;
}

int option_error(const char* command, char** argv) {
  // getopt_long leaves optind past the word it refused.
  std::string word = quoted_prefix(argv[optind - 1]);
  if (optopt != 0 && argv[optind - 1][0] == '-' && argv[optind - 1][1] != '-')
    word = quoted_prefix(std::string("-") + static_cast<char>(optopt));
  return usage_error(command, "unknown option or missing argument " + word);
}

void start_options() {
  optind = 0;  // glibc: a full new scan, permutation state included
  opterr = 0;
}

bool read_number(const char* command, const char* option, const char* text,
                 double* value) {
  if (parse_coordinate(text, value))
    return true;
  usage_error(command, std::string(option) + " takes a number, not " +
                           quoted_prefix(text));
  return false;
}
