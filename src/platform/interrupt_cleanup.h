// Interrupted runs leave nothing behind.  A program that calls
// watch_interrupting_signals() first in main, before any other thread
// starts, has SIGINT, SIGTERM and SIGHUP blocked in every thread (each
// unless it was ignored when the program started, as nohup and background
// jobs ask), and one thread of its own waits for them in sigwait.  When one
// comes, that thread removes every temporary file still registered, kills
// and reaps every registered child, says on standard error which signal
// stopped the run, restores the signal's default action and raises it again,
// so that the caller sees the run end by that very signal.
//
// Why a waiting thread rather than a handler: the clean-up then runs as
// ordinary code at a moment of its own choosing, and one lock makes
// "create a file and register it" and "rename it and forget it" single
// steps that the clean-up can never fall between.  A handler could take no
// lock, and blocking the signals around those steps in one thread would not
// keep them from the program's other threads.
//
// Without watch_interrupting_signals (as in the tests that call the
// commands in process) the registry is kept all the same and nothing
// waits for signals.

#ifndef VELMARIT_PLATFORM_INTERRUPT_CLEANUP_H_
#define VELMARIT_PLATFORM_INTERRUPT_CLEANUP_H_

#include <signal.h>
#include <sys/types.h>

#include <string>

// Starts the waiting thread; its message begins with |program|, a string
// that lives as long as the program.  False (with the signals as they were)
// when no thread could be started: the program then runs without the
// clean-up.
bool watch_interrupting_signals(const char* program);

// The signal mask the program had before watching began: a child started
// by the program is given it, so that the blocked signals reach the child.
sigset_t signal_mask_before_watching();

// While one lives, the clean-up waits: what its holder does meanwhile is
// never seen half done.  Held only around a few system calls.
class InterruptsDeferred {
 public:
  InterruptsDeferred();
  ~InterruptsDeferred();
  InterruptsDeferred(const InterruptsDeferred&) = delete;
  InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;
};

// A file that an interrupted run removes, until it is forgotten.
void remember_temporary_file(const std::string& path);
void forget_temporary_file(const std::string& path);

// A child that an interrupted run kills (SIGKILL) and reaps, until it is
// forgotten; forget it before reaping it, so that its number can never
// name another process when it is killed.
void remember_child(pid_t child);
void forget_child(pid_t child);

#endif  // VELMARIT_PLATFORM_INTERRUPT_CLEANUP_H_
