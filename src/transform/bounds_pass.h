// The first of the run's two passes over the input file: the X bounds, as
// find_x_bounds gives them, read straight from the file with every worker,
// and an evenly spaced sample of the X coordinates that lets the second
// pass plan its work before it starts, and whether X never decreases
// along the file, which lets the second pass take the records as they come.

#ifndef VELMARIT_TRANSFORM_BOUNDS_PASS_H_
#define VELMARIT_TRANSFORM_BOUNDS_PASS_H_

#include <vector>

#include "point_field/field_view.h"
#include "point_field/record_index.h"
#include "transform/record_windows.h"

struct FileBounds {
  double min_x = 0.0;
  double max_x = 0.0;
  // The X of every stride-th record from record 0 on, in file order; at
  // most a few ten thousand values whatever the file's size.
  std::vector<double> sample;
  RecordIndex sample_stride = 1;
  // Every X at or above the one before it in file order; false when any X
  // is NaN.
  bool ascending = false;
  // Some X is NaN: the first, which makes both bounds NaN, or a later one,
  // which lies in no interval.
  bool holds_nan = false;
};

// Reads every point of |field| once, with up to |workers| threads, and
// fills *bounds exactly as find_x_bounds would over the X coordinates: of
// equal values the first in file order stays (which only matters for +0
// and -0), a later NaN is never a bound, and a NaN in record 0 makes both
// bounds NaN; and whether the X coordinates ascend.  Requires at least
// one record.  Returns kReadFailed when a
// read failed, kNoMemory when a buffer could not be had and kCancelled
// when the field's cancel flag was seen set.
PassStatus find_x_bounds_in_file(const FieldView& field, unsigned workers,
                                 FileBounds* bounds);

// The records of each window the pass claims over |records| records with
// |workers| workers: windows of a page table's span over a file mapped
// whole, where they give every worker at least two, and otherwise
// windows of 256 KiB.
std::size_t bounds_window_records(RecordIndex records, unsigned workers,
                                  bool mapped_whole);

// The bytes the pass holds at most over |records| records with |workers|
// workers: the sample, the order of every window, and each worker's view
// of its window where the file is not mapped whole; the largest size_t
// when they are more than it counts.
std::size_t bounds_pass_bytes(unsigned workers, RecordIndex records);

#endif  // VELMARIT_TRANSFORM_BOUNDS_PASS_H_
