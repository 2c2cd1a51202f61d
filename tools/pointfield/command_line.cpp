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
  // getopt_long leaves optind past the word it refused, except when the
  // refused letter is inside a cluster such as -odd: then optind stays on
  // that word, and the word before it may be a long option that was fine.
  const char* word = argv[optind - 1];
  const char* current = argv[optind];
  bool letter = optopt > 0 && optopt < 256;
  bool inside_cluster = letter && current != nullptr && current[0] == '-' &&
                        current[1] != '-' &&
                        std::strchr(current + 1, optopt) != nullptr;
  bool long_option = word[0] == '-' && word[1] == '-';
  std::string shown = letter && (inside_cluster || !long_option)
                          ? std::string("-") + static_cast<char>(optopt)
                          : std::string(word);
  return usage_error(
      command, "unknown option or missing argument " + quoted_prefix(shown));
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
