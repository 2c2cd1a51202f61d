/*
 * Prints the Czech help texts to standard output. print_help picks at most one section and one
 * detail for each call, so a caller builds a full help screen from two calls in a row. The names
 * and the width are used by the parameter table alone, which shows the values they hold at the
 * time of the call.
 */
#include "front_end/help_screens.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console_format.h"

char* author_name(char* buffer) {
  static constexpr char kAuthor[] = "Tym vyvojaru programu velmarit";
  // sizeof counts the terminator, so this bound covers everything the memcpy below writes; a
  // longer name stops the build instead of overrunning callers' buffers.
  static_assert(sizeof kAuthor <= kAuthorNameCapacity);
  std::memcpy(buffer, kAuthor, sizeof kAuthor);
  return buffer;
}

namespace {

void print_banner() {
  std::puts(
      "Program VELMARIT, transformace obecneho bodoveho pole na bodove pole "
      "s danym intervalem vyberu bodu pro vypocet jejich teziste "
      "(transformovane bodove pole je mnozinou tezist puvodnich bodu)\n");
  std::puts("    Verze: 2.0 (20050804 89600B)");
  char author[kAuthorNameCapacity];
  std::printf("    (c) 2026 %s, kontakt: hlaseni v issue trackeru projektu\n\n",
              author_name(author));
}

// The rule under the table's header: 72 hyphens.
constexpr std::size_t kRuleWidth = 72;

void print_parameter_table(const char* input_name, const char* output_name,
                           double width) {
  std::puts("Parametry:");
  std::puts("nazev   vyznam                           aktualni hodnota");
  // The temporary string lives until puts has returned, so its pointer stays valid for the call.
  std::puts(std::string(kRuleWidth, '-').c_str());
  std::printf("fic     jmeno vstupniho souboru          %s\n", input_name);
  std::printf("foc     jmeno vystupniho souboru         %s\n", output_name);
  std::printf("dud     interval                         %s\n\n",
              format_fixed(width).c_str());
}

void print_usage() {
  std::puts(
      "  Pouziti: velmarit -[parametr1] [argument1] -[parametr2] [argument2] "
      "...\n");
}

void print_example_and_notes() {
  std::puts("  Priklad: velmarit -fic a.txt -dud 0.01\n");
  std::puts("Poznamky:");
  std::printf(
      "Vstupni a vystupni soubor je retezec binarnich reprezentaci cisel typu "
      "double float (%li bytu) razenych XYXY...\n",
      static_cast<long>(sizeof(double)));
}

}  // namespace

void print_help(int section, int detail, const char* input_name,
                const char* output_name, double width) {
  if (section == kBannerSection)
    print_banner();
  else if (section == kParameterTableSection)
    print_parameter_table(input_name, output_name, width);
  // Tested apart from the section, so a banner can be followed by the usage line; kNoDetail
  // matches neither branch and adds nothing.
  if (detail == kUsageDetail)
    print_usage();
  else if (detail == kExampleDetail)
    print_example_and_notes();
}
