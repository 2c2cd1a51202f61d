// velmarit: thins a planar point field to the centroids of consecutive X
// intervals of one width.  The exit status is 0 on every path; callers rely
// on that.  Whatever happens, the console report is written out: stdout is
// fully buffered when it is not a terminal, and a run that ended by a
// signal or an escaped exception would lose it.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "front_end/program_driver.h"
#include "platform/signal_dispositions.h"
#include "transform/transform_run.h"

int main(int argc, char** argv) {
  ignore_write_signals();
  std::set_terminate([] {
    std::fflush(stdout);
    std::abort();
  });
  try {
    drive_program(argc, argv, transform_point_field);
  } catch (const std::bad_alloc&) {
    std::fputs("Chyba: nelze alokovat pamet", stdout);
  } catch (...) {
    std::puts("Chyba: beh byl prerusen");
  }
  std::fflush(stdout);
  return 0;
}
