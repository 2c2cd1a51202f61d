#include "call_watch.h"

#include <Python.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// Whether a Python signal handler raised; takes the GIL for the moment of
// the check.
bool signal_handler_raised(PyThreadState** released) {
  PyEval_RestoreThread(*released);
  const bool raised = PyErr_CheckSignals() != 0;
  *released = PyEval_SaveThread();
  return raised;
}

}  // namespace

bool run_watching_signals(std::atomic<bool>* cancel,
                          const std::function<void()>& work) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;           // under mutex
  std::exception_ptr failure;  // written by the runner before done
  bool interrupted = false;
  PyThreadState* released = PyEval_SaveThread();
  std::thread runner;
  try {
    runner = std::thread([&] {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      ended.notify_one();
    });
  } catch (const std::system_error&) {
    // No thread to spare: the work runs here, and a signal waits for it.
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  }
  if (runner.joinable()) {
    std::unique_lock<std::mutex> lock(mutex);
    // Ends when the runner says it is done: it always does, and a
    // cancelled run ends at its next window.
    while (!ended.wait_for(lock,
                           std::chrono::milliseconds(kSignalCheckMilliseconds),
                           [&] { return done; })) {
      if (interrupted)
        continue;
      lock.unlock();
      interrupted = signal_handler_raised(&released);
      if (interrupted) {
        // Relaxed: the flag carries no data, the run only needs to see it
        // soon; the join below orders everything the run wrote.
        cancel->store(true, std::memory_order_relaxed);
      }
      lock.lock();
    }
    lock.unlock();
    runner.join();
  }
  PyEval_RestoreThread(released);
  if (interrupted)
    return false;  // the interruption is the news, whatever else went wrong
  if (failure)
    std::rethrow_exception(failure);
  return true;
}
