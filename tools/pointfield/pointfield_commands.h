// The subcommands of pointfield.  Each prints its errors on standard error
// and returns the process exit status.

#ifndef VELMARIT_TOOLS_POINTFIELD_POINTFIELD_COMMANDS_H_
#define VELMARIT_TOOLS_POINTFIELD_POINTFIELD_COMMANDS_H_

#include <vector>

inline constexpr const char* kPointfieldVersion = "2.0.0";

int pack_command(const char* input, const char* output);
int dump_command(const char* input, const char* output);
int info_command(const char* input, const char* width);

// Draws |fields| into |output| (PNG, or SVG for a name ending in .svg)
// through gnuplot: the first as points, the others as lines with markers.
int plot_command(const char* output, int width, int height,
                 const std::vector<const char*>& fields);

#endif  // VELMARIT_TOOLS_POINTFIELD_POINTFIELD_COMMANDS_H_
