// The banner, the parameter table, the usage line and the example with its
// notes, all on standard output in Czech without diacritics.

#ifndef VELMARIT_FRONT_END_HELP_SCREENS_H_
#define VELMARIT_FRONT_END_HELP_SCREENS_H_

#include <cstddef>

// Room that author_name needs, terminator included.
inline constexpr std::size_t kAuthorNameCapacity = 64;

// Writes the author's name into |buffer| (kAuthorNameCapacity bytes) as a
// terminated string and returns |buffer|.
char* author_name(char* buffer);

// The sections and details print_help knows; other values print nothing.
inline constexpr int kBannerSection = 0;
inline constexpr int kParameterTableSection = 1;  // the three settings
inline constexpr int kNoDetail = 0;
inline constexpr int kUsageDetail = 1;
inline constexpr int kExampleDetail = 2;  // the example and the notes

// Prints the section's lines, then the detail's.
void print_help(int section, int detail, const char* input_name,
                const char* output_name, double width);

#endif  // VELMARIT_FRONT_END_HELP_SCREENS_H_
