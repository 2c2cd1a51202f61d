// The option scanner.  A label is a token that starts with '-' and whose
// second byte is not a digit; the token right after a label is its
// argument.  Labels "-fic" (input name), "-foc" (output name) and "-dud"
// (width) set the program's settings; other labels with an argument and
// stray tokens pass silently.

#ifndef VELMARIT_FRONT_END_OPTION_SCANNER_H_
#define VELMARIT_FRONT_END_OPTION_SCANNER_H_

#include <cstddef>

// Capacity of a file name setting, terminator included.
inline constexpr std::size_t kNameCapacity = 128;

// 1 when |token| is a label, else 0.  Reads the second byte only when the
// first is '-'.
int is_switch(const char* token);

// Scans argv[1] to argv[argc - 1] and writes the settings they give:
// input_name and output_name are buffers of kNameCapacity bytes, *width
// the driver's double.  Reports every fault on standard output and goes on
// to the end: a label without an argument, a "-dud" argument that is no
// number (which leaves 0 in *width), and a name too long for its buffer
// (which leaves the setting as it was).  Returns 0, or -1 when any fault
// was met.
int parse_arguments(int argc, char** argv, char* input_name, char* output_name,
                    double* width);

#endif  // VELMARIT_FRONT_END_OPTION_SCANNER_H_
