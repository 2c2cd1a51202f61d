// The lines of a run's report that the run by definition and the
// program's run share, worded the same whatever computed the centroids.

#ifndef VELMARIT_TRANSFORM_RUN_REPORT_H_
#define VELMARIT_TRANSFORM_RUN_REPORT_H_

#include <cstdint>

#include "platform/file_services.h"
#include "point_field/record_reader.h"
#include "transform/centroid_writer.h"
#include "transform/stepping_job.h"

// The start of a run's report: opens |input_name| into *input and prints
// its size and point count, or "Chyba: soubor nelze otevrit" and returns
// false.
bool open_input_with_report(const char* input_name, RecordReader* input);

// The middle of a run's report: "Data ze souboru INPUT nactena", then the
// output created (or emptied) and "Vytvoren soubor OUTPUT".  When it cannot
// be created, prints "Chyba: nelze vytvorit soubor OUTPUT" instead and
// gives no descriptor.
UniqueDescriptor create_output_with_report(const char* input_name,
                                           const char* output_name);

// "Velikost souboru: BYTES bytu" and "Pocet bodu: RECORDS" with an empty
// line, in 64 bits on every processor.
void report_input_size(long long bytes, std::uint64_t records);

// "X-meze bodoveho pole: MIN,MAX".
void report_x_bounds(double min_x, double max_x);

// The line of a run whose X bounds are not finite, so that nothing was
// stepped.
void report_infinite_bounds();

// "Chyba: nelze alokovat pamet", the last text of the run, with no line
// break, as the loader says it.
void report_memory_shortage();

// "Chyba: nelze zapsat do souboru NAME".
void report_write_failure(const char* output_name);

// Writes what the writer still holds and closes |output|, then reports the
// end of the stepping: a failed write (also one met now, or at the close)
// ends the report; otherwise a stall is reported, then the stretch left
// out and the number of centroids written.
void report_stepping_end(const char* output_name, double width, double max_x,
                         const SteppingOutcome& outcome, CentroidWriter* writer,
                         UniqueDescriptor* output);

// "Zapsano COUNT bodu", the last line of a run that wrote its file.
void report_written(long long centroids);

#endif  // VELMARIT_TRANSFORM_RUN_REPORT_H_
