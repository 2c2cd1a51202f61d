// How the sorted pass cuts a field whose X never decreases into slices
// that idle workers claim: about the same number of records each, every
// cut moved on to where an interval begins, so that no interval's run of
// records is split between two workers.

#ifndef VELMARIT_TRANSFORM_SORTED_SLICES_H_
#define VELMARIT_TRANSFORM_SORTED_SLICES_H_

#include <cstddef>
#include <cstdint>

#include "point_field/field_view.h"
#include "point_field/record_index.h"
#include "transform/stepping_plan.h"

// Records of a slice before its cut is moved on: more slices than workers,
// so that a descheduled worker holds up little, each large enough that
// claiming it costs nothing beside walking it.
std::size_t slice_records_for(RecordIndex records, unsigned workers);

// Slices in flight at most: enough that every worker has one and the
// next, whatever the slice at the head waits for.
std::size_t slices_in_flight(unsigned workers);

// The first record from |from| on whose interval is not |interval|, or
// |end|.  Intervals never decrease along a sorted field from its first
// record at or above the plan's start (records at or past the final lower
// bound have kNoInterval, the largest), so a binary search finds it.
std::size_t run_end(const SteppingPlan& plan, const FieldWindow& points,
                    std::size_t from, std::size_t end, std::uint64_t interval);

// Slice starts into |starts| (room for count / slice_records + 2): the
// first record at or above the plan's start (those below it, below an
// origin above the smallest X, lie in no interval), then about every
// |slice_records| records, each moved on to where an interval begins, and
// the record count at the end.  Returns how many it wrote, 1 when no
// record is at or above the start.
std::size_t cut_slices(const SteppingPlan& plan, const FieldWindow& points,
                       std::size_t slice_records, std::size_t* starts);

// The most rows each of the |made| - 1 slices that |starts| (from
// cut_slices) bound can give, into |rooms|: one per record and per
// interval it spans, whichever are fewer; 0 for a slice at or past the
// final lower bound.
void slice_rooms(const SteppingPlan& plan, const FieldWindow& points,
                 const std::size_t* starts, std::size_t made,
                 std::size_t* rooms);

#endif  // VELMARIT_TRANSFORM_SORTED_SLICES_H_
