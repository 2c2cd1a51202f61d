// The whole run for one set of settings: read the input file's X bounds,
// bin its points into their stepped intervals, create the output file,
// write the centroid of every occupied interval in the order of the
// intervals, and report each stage on standard output.  The engine
// (field_thinning.h) does the work and tells what happened; this words it.
// The field is never held: the file is read twice, in place.

#ifndef VELMARIT_TRANSFORM_TRANSFORM_RUN_H_
#define VELMARIT_TRANSFORM_TRANSFORM_RUN_H_

// Performs the run and prints its reports and errors; nothing reaches the
// caller.  |width| is not negative (the driver refuses that).  Its console
// output and its file are those of the run by definition
// (reference_run.h), bit for bit, for any number of workers and any
// memory budget.
//
// Both passes finish before the output is created, so a failed read, a
// file changed between the passes ("Chyba: nelze nacist data") or memory
// that cannot be had ("Chyba: nelze alokovat pamet", without a line
// break) leaves nothing created.  Only when the occupied intervals would
// not fit in the memory budget is the output created first, and the
// intervals binned range by range; a failure then ends the report after
// its message, with the centroids of the ranges done in the file.
void transform_point_field(const char* input_name, const char* output_name,
                           double width);

#endif  // VELMARIT_TRANSFORM_TRANSFORM_RUN_H_
