// The run by its definition (every interval scans the whole field), for
// comparing outputs and times with velmarit.
//
//   reference_run INPUT OUTPUT WIDTH

#include "transform/reference_run.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: reference_run INPUT OUTPUT WIDTH\n");
    return 2;
  }
  transform_point_field_reference(argv[1], argv[2],
                                  std::strtod(argv[3], nullptr));
  return 0;
}
