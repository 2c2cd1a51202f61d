// The end of a run's report, worded the same whatever computed the
// centroids.

#ifndef VELMARIT_TRANSFORM_RUN_REPORT_H_
#define VELMARIT_TRANSFORM_RUN_REPORT_H_

#include "platform/file_services.h"
#include "transform/centroid_writer.h"
#include "transform/stepping_job.h"

// The middle of a run's report: "Data ze souboru INPUT nactena", then the
// output created (or emptied) and "Vytvoren soubor OUTPUT".  When it cannot
// be created, prints "Chyba: nelze vytvorit soubor OUTPUT" instead and
// gives no descriptor.
UniqueDescriptor create_output_with_report(const char* input_name,
                                           const char* output_name);

// "Chyba: nelze zapsat do souboru NAME".
void report_write_failure(const char* output_name);

// Writes what the writer still holds and closes |output|, then reports the
// end of the stepping: a failed write (also one met now, or at the close)
// ends the report; otherwise a stall is reported, then the stretch left
// out and the number of centroids written.
void report_stepping_end(const char* output_name, double width, double max_x,
                         const SteppingOutcome& outcome, CentroidWriter* writer,
                         UniqueDescriptor* output);

#endif  // VELMARIT_TRANSFORM_RUN_REPORT_H_
