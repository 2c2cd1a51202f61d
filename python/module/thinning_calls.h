// The engine's run as the module calls it: with the workers the caller
// asked for (or the program's own choice), the program's memory budget, on
// the GIL-free watched thread of call_watch.h, its failures raised as
// Python exceptions.

#ifndef VELMARIT_PYTHON_THINNING_CALLS_H_
#define VELMARIT_PYTHON_THINNING_CALLS_H_

#include "point_field/field_view.h"
#include "transform/field_thinning.h"

// Workers for a call: |threads| when above 0, else what the program would
// use (VELMARIT_THREADS, else the CPUs it may run on).
unsigned workers_for_call(int threads);

// Runs thin_field over |field| with the GIL released, watching for
// signals.  Returns the report of a run that ended as kFinished; raises
// KeyboardInterrupt (after sink->abandon()) when interrupted, MemoryError
// when memory ran out, and OSError naming |file_name| when a read failed
// (a memory field cannot fail so).
RunReport thin_watching_signals(FieldView field, double width, int threads,
                                CentroidSink* sink, const char* file_name = "");

#endif  // VELMARIT_PYTHON_THINNING_CALLS_H_
