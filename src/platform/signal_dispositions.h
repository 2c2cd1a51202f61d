// Signals that would end a run without its report.

#ifndef VELMARIT_PLATFORM_SIGNAL_DISPOSITIONS_H_
#define VELMARIT_PLATFORM_SIGNAL_DISPOSITIONS_H_

// Ignores SIGXFSZ and SIGPIPE for the rest of the process: a write beyond
// the file-size limit, or to a pipe whose reader has gone, then fails with
// an error the writer reports (or, for the console, passes unexamined)
// instead of killing the program.
void ignore_write_signals();

#endif  // VELMARIT_PLATFORM_SIGNAL_DISPOSITIONS_H_
