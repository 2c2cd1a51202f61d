/*
 * Runs the engine under the signal watch and turns its outcome into a returned report or an
 * exception. The engine fills the report inside the watched call, and it is judged only after that
 * call has returned, with an interrupt taking precedence over any outcome.
 */
#include "thinning_calls.h"

#include <pybind11/pybind11.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <stdexcept>

#include "call_watch.h"
#include "platform/memory_budget.h"
#include "platform/worker_threads.h"
#include "raised_errors.h"

namespace py = pybind11;

unsigned workers_for_call(int threads) {
  // Tested before the cast, so a negative count means the default too and never wraps to a huge
  // one.
  return threads > 0 ? static_cast<unsigned>(threads) : worker_thread_count();
}

RunReport thin_watching_signals(FieldView field, double width, int threads,
                                CentroidSink* sink, const char* file_name) {
  std::atomic<bool> cancel{false};
  const RunOptions options{workers_for_call(threads), memory_budget_bytes(),
                           &cancel};
  RunReport report;
  const bool ran = run_watching_signals(
      &cancel, [&] { thin_field(field, width, options, sink, &report); });
  if (!ran) {
    // The run may have finished before it saw the flag: either way its
    // result is no result now.
    if (report.sink_started && report.outcome != RunOutcome::kCancelled)
      sink->abandon();
    throw py::error_already_set();
  }
  switch (report.outcome) {
    case RunOutcome::kFinished:
      // Finished does not mean fully written: stepping.stop may still be kWriteFailed, which is
      // left to the caller.
      return report;
    case RunOutcome::kNoMemory:
      throw std::bad_alloc();
    case RunOutcome::kReadFailed:
      raise_os_error(EIO, "cannot be read, or changed while it was read",
                     file_name);
    case RunOutcome::kSinkRefused:
    case RunOutcome::kCancelled:
      break;
  }
  // The module's sinks start whenever asked, and only it cancels.
  throw std::logic_error("the run ended in a way the module does not expect");
}
