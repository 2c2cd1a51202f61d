// How many workers a run starts, and how large their buffers are, so that
// everything the run allocates stays within its memory budget: each
// worker's stack, the buffers of the passes (which run one after another)
// and the ring they share are counted before any worker starts, and the
// tables of intervals get what is left.  Fewer workers or smaller buffers
// are the answer to a small budget, never a refusal.

#ifndef VELMARIT_TRANSFORM_PASS_FITTING_H_
#define VELMARIT_TRANSFORM_PASS_FITTING_H_

#include <cstddef>

#include "point_field/record_index.h"

struct PassFit {
  unsigned workers = 1;        // at least 1
  std::size_t window_records;  // of the binning pass, at most
  std::size_t table_bytes;     // for tables and kept centroids
};

// The workers' buffers take at most this share of the budget, so that the
// tables keep at least the rest; one worker with the smallest windows
// runs whatever they take.
inline constexpr std::size_t kWorkersShareDivisor = 2;

// Tables are never given less than this.
inline constexpr std::size_t kFewestTableBytes = std::size_t{1} << 14;

// What a run over |records| records with |workers| workers and binning
// windows of |window_records| holds beside its tables: every worker's
// stack, and the most that any one pass holds; the largest size_t when
// that is more than it counts.
std::size_t run_bytes_beside_tables(unsigned workers,
                                    std::size_t window_records,
                                    RecordIndex records);

// The most workers, up to |wanted_workers|, whose run over |records|
// records fits the workers' share of |budget_bytes| with the usual
// windows, or the larger ones the field is given (routing_window_records()
// with all the wanted workers) when those fit, halved as far as the usual
// ones before any worker is given up; if not even one worker fits, one
// worker with the largest windows that fit, down to the smallest; and the
// bytes left to the tables, never less than the budget beyond the
// workers' share.
PassFit fit_passes_to_budget(std::size_t budget_bytes, unsigned wanted_workers,
                             RecordIndex records);

#endif  // VELMARIT_TRANSFORM_PASS_FITTING_H_
