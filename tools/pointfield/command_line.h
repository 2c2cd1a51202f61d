// What every subcommand shares on its command line: options are read with
// getopt_long (short and long forms, "--" ends them, options may follow
// the operands), --help prints the subcommand's help on standard output,
// and a wrong command line is a message on standard error and status 2.

#ifndef VELMARIT_TOOLS_POINTFIELD_COMMAND_LINE_H_
#define VELMARIT_TOOLS_POINTFIELD_COMMAND_LINE_H_

#include <getopt.h>

#include <string>

inline constexpr int kUsageStatus = 2;

// Prints "pointfield COMMAND: WHY" and where help is; returns 2.
int usage_error(const char* command, const std::string& why);

// Reports the option getopt_long just refused ('?' or ':'); returns 2.
int option_error(const char* command, char** argv);

// Starts a fresh getopt_long scan of a subcommand's arguments (argv[0] is
// the subcommand's name), with errors left to option_error.
void start_options();

// Reads a number option; false after a usage message naming |option|.
bool read_number(const char* command, const char* option, const char* text,
                 double* value);

// True, after a usage message, when |output| already exists and is the
// same regular file as |input| under any name (same device and inode; "-"
// is standard input or output): writing it would destroy what is read.
bool output_is_input(const char* command, const char* input,
                     const char* output);

#endif  // VELMARIT_TOOLS_POINTFIELD_COMMAND_LINE_H_
