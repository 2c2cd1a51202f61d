#include "front_end/program_driver.h"

#include <cstdio>

#include "front_end/help_screens.h"
#include "front_end/name_comparison.h"
#include "front_end/option_scanner.h"
#include "platform/file_services.h"

namespace {

void print_full_help(const char* input_name, const char* output_name,
                     double width) {
  print_help(kBannerSection, kUsageDetail, input_name, output_name, width);
  print_help(kParameterTableSection, kExampleDetail, input_name, output_name,
             width);
}

void refuse_arguments(const char* input_name, const char* output_name,
                      double width) {
  print_full_help(input_name, output_name, width);
  std::puts("Chyba: spatne argumenty\n");
}

// Equal names exist to keep the run from overwriting its own input; one
// file under two names (a path of its own, a link) is refused the same way,
// before anything is created.
bool names_refused(const char* input_name, const char* output_name) {
  return names_equal_ignoring_case(input_name, output_name) ||
         names_one_file(input_name, output_name);
}

}  // namespace

int drive_program(int argc, char** argv, TransformRun run) {
  char input_name[kNameCapacity] = "in.num";
  char output_name[kNameCapacity] = "out.num";
  double width = 0.01;

  if (argc <= 1) {
    print_full_help(input_name, output_name, width);
    return 0;
  }
  if (parse_arguments(argc, argv, input_name, output_name, &width) != 0) {
    std::putchar('\n');
    refuse_arguments(input_name, output_name, width);
    return 0;
  }
  if (width < 0.0 || names_refused(input_name, output_name)) {
    refuse_arguments(input_name, output_name, width);
    return 0;
  }
  print_help(kBannerSection, kNoDetail, input_name, output_name, width);
  print_help(kParameterTableSection, kNoDetail, input_name, output_name, width);
  run(input_name, output_name, width);
  return 0;
}
