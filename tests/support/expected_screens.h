// The program's fixed screens, written out as the user sees them.  They are
// the golden texts that the help-screen and whole-program tests compare
// against.

#ifndef VELMARIT_TESTS_SUPPORT_EXPECTED_SCREENS_H_
#define VELMARIT_TESTS_SUPPORT_EXPECTED_SCREENS_H_

#include <string>

// Builds the full help screen from fixed Czech pieces: full_help joins the banner, the usage line,
// the parameter table and the example with notes, in that order. The table alone depends on its
// caller, which passes the current values as finished text. Each piece brings its own closing
// newlines, so joining adds none, and a changed space or blank line here changes the expected
// text.
inline const std::string kBanner =
    "Program VELMARIT, transformace obecneho bodoveho pole na bodove pole s "
    "danym intervalem vyberu bodu pro vypocet jejich teziste (transformovane "
    "bodove pole je mnozinou tezist puvodnich bodu)\n"
    "\n"
    "    Verze: 2.0 (20050804 89600B)\n"
    "    (c) 2026 Tym vyvojaru programu velmarit, kontakt: hlaseni v issue "
    "trackeru projektu\n"
    "\n";

inline const std::string kUsage =
    "  Pouziti: velmarit -[parametr1] [argument1] -[parametr2] [argument2] "
    "...\n"
    "\n";

inline std::string parameter_table(const std::string& input_name,
                                   const std::string& output_name,
                                   const std::string& width) {
  // The padding before each value is part of the literal, so the values start in one column
  // whatever their length; |width| goes in as given, and its number format is the caller's choice.
  return "Parametry:\n"
         "nazev   vyznam                           aktualni hodnota\n"
         "------------------------------------------------------------------"
         "------\n"
         "fic     jmeno vstupniho souboru          " +
         input_name +
         "\n"
         "foc     jmeno vystupniho souboru         " +
         output_name +
         "\n"
         "dud     interval                         " +
         width +
         "\n"
         "\n";
}

inline const std::string kExampleAndNotes =
    "  Priklad: velmarit -fic a.txt -dud 0.01\n"
    "\n"
    "Poznamky:\n"
    "Vstupni a vystupni soubor je retezec binarnich reprezentaci cisel typu "
    "double float (8 bytu) razenych XYXY...\n";

inline std::string full_help(const std::string& input_name,
                             const std::string& output_name,
                             const std::string& width) {
  return kBanner + kUsage + parameter_table(input_name, output_name, width) +
         kExampleAndNotes;
}

// Stands apart from full_help, which does not include it.
inline const std::string kWrongArguments = "Chyba: spatne argumenty\n\n";

#endif  // VELMARIT_TESTS_SUPPORT_EXPECTED_SCREENS_H_
