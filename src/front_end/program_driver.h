// The program's four paths: no arguments (the full help), options the
// scanner refuses, settings the checks refuse (the full help and "Chyba:
// spatne argumenty"), and the run.

#ifndef VELMARIT_FRONT_END_PROGRAM_DRIVER_H_
#define VELMARIT_FRONT_END_PROGRAM_DRIVER_H_

// The run the accepted settings start; transform_point_field in the
// program, a stand-in where the driver alone is under test.
using TransformRun = void (*)(const char* input_name, const char* output_name,
                              double width);

// Scans argv[1] .. argv[argc - 1] (nothing beyond), checks the settings
// and starts |run| with them or prints why not.  The settings are refused
// when the width is negative, when the names are equal ignoring ASCII
// case, or when the output exists and is the input under another name.
// Returns 0 on every path.
int drive_program(int argc, char** argv, TransformRun run);

#endif  // VELMARIT_FRONT_END_PROGRAM_DRIVER_H_
