// velmarit: thins a planar point field to the centroids of consecutive X
// intervals of one width.  The exit status is 0 on every path; callers rely
// on that.

#include <cstdio>
#include <cstring>

#include "front_end/help_screens.h"
#include "front_end/name_comparison.h"
#include "front_end/option_scanner.h"
#include "transform/transform_run.h"

namespace {

void print_full_help(const char* input_name, const char* output_name,
                     double width) {
  print_help(0, 1, input_name, output_name, width);
  print_help(1, 2, input_name, output_name, width);
}

void refuse_arguments(const char* input_name, const char* output_name,
                      double width) {
  print_full_help(input_name, output_name, width);
  std::puts("Chyba: spatne argumenty\n");
}

}  // namespace

int main(int argc, char** argv) {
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
  if (width < 0.0 || names_equal_ignoring_case(input_name, output_name)) {
    refuse_arguments(input_name, output_name, width);
    return 0;
  }
  print_help(0, 0, input_name, output_name, width);
  print_help(1, 0, input_name, output_name, width);
  transform_point_field(input_name, output_name, width);
  return 0;
}
