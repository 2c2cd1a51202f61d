// Long calls that Python can interrupt.  The work runs on a thread of its
// own with the GIL released, so that the caller's other Python threads run
// meanwhile.  The calling thread waits for it, waking every
// kSignalCheckMilliseconds to take the GIL for a moment and run Python's
// signal handlers: when one raises (KeyboardInterrupt on Ctrl-C), the
// cancel flag is set, the work is waited for, and the exception is raised
// once it has ended.  The work sees the flag before every window it
// reads, so a cancelled call ends within a window's time.

#ifndef VELMARIT_PYTHON_CALL_WATCH_H_
#define VELMARIT_PYTHON_CALL_WATCH_H_

#include <atomic>
#include <functional>

inline constexpr int kSignalCheckMilliseconds = 20;

// Runs |work| (which must not touch Python objects and must not throw
// anything but std::bad_alloc) as above; called with the GIL held, and
// returns with it held.  Returns false when a signal handler raised: the
// Python error is set, *cancel is set, and |work| has ended.  Where no
// thread can be started, |work| runs on the calling thread, with the GIL
// released but not interruptible.  A std::bad_alloc from |work| is
// rethrown once it has ended.
bool run_watching_signals(std::atomic<bool>* cancel,
                          const std::function<void()>& work);

#endif  // VELMARIT_PYTHON_CALL_WATCH_H_
