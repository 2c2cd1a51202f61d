/*
 * Pairs each label with the token after it in one pass and writes the argument straight into its
 * setting. A fault is printed and remembered while the scan goes on, so later options still take
 * effect and a repeated label overrides the earlier one.
 */
#include "front_end/option_scanner.h"

#include <cstdio>
#include <cstring>

#include "front_end/typed_conversion.h"

namespace {

// Copies a name argument into a setting, or refuses one that would not fit.
int copy_name(char* setting, const char* argument) {
  std::size_t length = std::strlen(argument);
  if (length >= kNameCapacity) {
    std::printf("Chyba: jmeno souboru >%s< je delsi nez %zu znaku\n", argument,
                kNameCapacity - 1);
    return -1;
  }
  std::memcpy(setting, argument, length + 1);
  return 0;
}

}  // namespace

int is_switch(const char* token) {
  if (token[0] != '-')
    return 0;
  // The unsigned subtraction wraps below '0': "-5" gives 5 and is no label, while a lone "-" gives
  // 208 and is one.
  auto offset = static_cast<unsigned char>(
      static_cast<unsigned char>(token[1]) - static_cast<unsigned char>('0'));
  return offset > 9 ? 1 : 0;
}

int parse_arguments(int argc, char** argv, char* input_name, char* output_name,
                    double* width) {
  int status = 0;
  int position = 1;
  while (position < argc) {
    while (position < argc && is_switch(argv[position]) == 0)
      ++position;
    if (position == argc)
      break;
    const char* label = argv[position];
    if (position + 1 == argc || is_switch(argv[position + 1]) == 1) {
      std::puts("Chyba: navesti nema argument");
      status = -1;
    } else {
      const char* argument = argv[position + 1];
      int result = 0;
      if (std::strcmp(label, "-fic") == 0)
        result = copy_name(input_name, argument);
      else if (std::strcmp(label, "-foc") == 0)
        result = copy_name(output_name, argument);
      else if (std::strcmp(label, "-dud") == 0)
        result = to_double(width, argument);
      if (result != 0)
        status = -1;
    }
    // Steps past the label only; its argument is no label, so the skipping loop above passes over
    // it.
    ++position;
  }
  return status;
}
