// The subcommands of pointfield.  Each takes its own argument vector
// (argv[0] is the subcommand's name), prints its errors on standard error
// and returns the process exit status: 0 success, 1 failure, 2 a wrong
// command line.

#ifndef VELMARIT_TOOLS_POINTFIELD_POINTFIELD_COMMANDS_H_
#define VELMARIT_TOOLS_POINTFIELD_POINTFIELD_COMMANDS_H_

inline constexpr const char* kPointfieldVersion = "2.0.0";

int pack_main(int argc, char** argv);
int dump_main(int argc, char** argv);
int info_main(int argc, char** argv);
int bin_main(int argc, char** argv);
int thin_main(int argc, char** argv);
int plot_main(int argc, char** argv);

#endif  // VELMARIT_TOOLS_POINTFIELD_POINTFIELD_COMMANDS_H_
