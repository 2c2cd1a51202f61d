// The centroid pass for a field whose X never decreases along the file.
// Such a field holds each interval's points as one run of consecutive
// records, so no point needs to travel: the records are cut into slices at
// interval boundaries, more slices than workers, and idle workers claim
// them in order; each walks its slice's runs, adds every run into extended
// sums held in registers, in file order from +0, and keeps the run's
// centroid in the slice's own buffer.  Finished slices are handed on in
// slice order by whoever finishes the slice that is next; a worker claims
// a new slice only while few enough slices are in flight, which bounds the
// buffers however slow one worker is.

#ifndef VELMARIT_TRANSFORM_SORTED_PASS_H_
#define VELMARIT_TRANSFORM_SORTED_PASS_H_

#include <cstddef>
#include <vector>

#include "point_field/field_view.h"
#include "point_field/point_field.h"
#include "transform/record_windows.h"
#include "transform/stepping_plan.h"

// Finds the centroid of every occupied interval of |plan| over the points
// of |field|, whose X must never decrease, and appends them to
// *centroids in interval order.  Returns kReadFailed when a read failed
// (also a page the shortened file no longer backs), kNoMemory when a
// buffer could not be had, kCancelled when the field's cancel flag was
// seen set before a slice, and kOverBudget when the centroids would take
// more than |held_bytes| or the field cannot be seen whole without a
// mapping of its own; *centroids is then incomplete.
PassStatus find_sorted_centroids(const FieldView& field,
                                 const SteppingPlan& plan, unsigned workers,
                                 std::size_t held_bytes,
                                 std::vector<Point>* centroids);

// The bytes the pass holds at most over |records| records with |workers|
// workers, beside the centroids it hands on: the slice starts and the
// buffers of the slices in flight.
std::size_t sorted_pass_bytes(unsigned workers, std::size_t records);

#endif  // VELMARIT_TRANSFORM_SORTED_PASS_H_
