#include "transform/pass_fitting.h"

#include <algorithm>

#include "platform/worker_threads.h"
#include "transform/bounds_pass.h"
#include "transform/point_routing.h"
#include "transform/sorted_pass.h"

std::size_t run_bytes_beside_tables(unsigned workers,
                                    std::size_t window_records,
                                    RecordIndex records) {
  workers = std::max(1u, workers);
  // The caller's own thread is worker 0; only the others get a stack.
  const std::size_t stacks = std::size_t{workers - 1} * kWorkerStackBytes;
  return size_at_most(RecordIndex{stacks} +
                      std::max({bounds_pass_bytes(workers, records),
                                routing_pass_bytes(workers, window_records),
                                sorted_pass_bytes(workers, records)}));
}

PassFit fit_passes_to_budget(std::size_t budget_bytes, unsigned wanted_workers,
                             RecordIndex records) {
  const std::size_t share = budget_bytes / kWorkersShareDivisor;
  PassFit fit;
  fit.workers = std::max(1u, wanted_workers);
  fit.window_records =
      std::max(kUsualWindowRecords,
               routing_window_records(records, fit.workers, kMaxWindowRecords));
  // Windows past the usual size save a little time, a worker saves much
  // more: they shrink before any worker is given up.
  while (fit.window_records > kUsualWindowRecords &&
         run_bytes_beside_tables(fit.workers, fit.window_records, records) >
             share)
    fit.window_records /= 2;
  // The cost grows with the workers: the first count that fits is the
  // most that do.
  while (fit.workers > 1 &&
         run_bytes_beside_tables(fit.workers, fit.window_records, records) >
             share)
    --fit.workers;
  while (fit.window_records > kMinWindowRecords &&
         run_bytes_beside_tables(1, fit.window_records, records) > share)
    fit.window_records /= 2;
  const std::size_t taken =
      run_bytes_beside_tables(fit.workers, fit.window_records, records);
  // One worker runs whatever it takes; the tables keep their share then.
  fit.table_bytes = budget_bytes - std::min(taken, share);
  fit.table_bytes = std::max(fit.table_bytes, kFewestTableBytes);
  return fit;
}
