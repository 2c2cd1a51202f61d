// velmarit: thins a planar point field to the centroids of consecutive X
// intervals of one width.  The exit status is 0 on every path; callers rely
// on that.  Whatever happens, the console report is written out: stdout is
// fully buffered when it is not a terminal, and a run that ended by a
// signal or an escaped exception would lose it.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "front_end/program_driver.h"
#include "platform/signal_dispositions.h"
#include "transform/transform_run.h"

namespace {

// Set when operator new has failed.  Where memory is that short, the
// bad_alloc itself may find no room (its object is allocated too), and the
// runtime then ends the run through std::terminate with no exception.
std::atomic<bool> allocation_failed{false};

}  // namespace

int main(int argc, char** argv) {
  ignore_write_signals();
  std::set_new_handler([] {
    allocation_failed.store(true, std::memory_order_relaxed);  // a flag only
    throw std::bad_alloc();  // what operator new does with no handler
  });
  std::set_terminate([] {
    if (allocation_failed.load(std::memory_order_relaxed) &&
        !std::current_exception()) {
      // The run ends as an out-of-memory run does, with the report's line
      // and status 0; the line goes into the buffer stdout holds already.
      std::fputs("Chyba: nelze alokovat pamet", stdout);
      std::fflush(stdout);
      std::_Exit(0);
    }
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
