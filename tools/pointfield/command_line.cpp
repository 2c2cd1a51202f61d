#include "command_line.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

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

namespace {

bool regular_file_status(const char* name, int standard_descriptor,
                         struct stat* status) {
  int result = std::strcmp(name, "-") == 0
                   ? ::fstat(standard_descriptor, status)
                   : ::stat(name, status);
  return result == 0 && S_ISREG(status->st_mode);
}

}  // namespace

bool output_is_input(const char* command, const char* input,
                     const char* output) {
  struct stat read {};

  struct stat written {};

  if (!regular_file_status(input, 0, &read) ||
      !regular_file_status(output, 1, &written) ||
      read.st_dev != written.st_dev || read.st_ino != written.st_ino)
    return false;
  usage_error(command, "the output " + quoted_prefix(output) +
                           " is the input " + quoted_prefix(input));
  return true;
}
