#include "platform/interrupt_cleanup.h"

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr int kInterruptingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Never destroyed: the waiting thread may still look at it while the
// program's static objects are being destroyed at exit.
struct Registry {
  // Recursive, so that a holder of InterruptsDeferred may register.
  std::recursive_mutex mutex;
  std::vector<std::string> temporaries;
  std::vector<pid_t> children;
  sigset_t mask_before{};
  bool watching = false;
  const char* program = "";
};

Registry& registry() {
  static Registry* const kept = new Registry;
  return *kept;
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "SIGHUP";
  }
}

// The lock is never given back: the process ends here, and nothing may
// create or rename a temporary file after it was removed.
[[noreturn]] void clean_up_and_end(int signal) {
  Registry& kept = registry();
  kept.mutex.lock();
  for (const std::string& path : kept.temporaries)
    ::unlink(path.c_str());
  // gnuplot takes SIGINT as "abandon this plot and read on": only SIGKILL
  // is sure to end a child.  Reaped, so that none outlives the run.
  for (pid_t child : kept.children) {
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  std::string message =
      std::string(kept.program) + ": stopped by " + signal_name(signal) + "\n";
  // Written by hand: another thread may hold the lock of stderr's buffer.
  ssize_t ignored = ::write(2, message.data(), message.size());
  static_cast<void>(ignored);
  ::signal(signal, SIG_DFL);
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, signal);
  // Sent to this thread, the only one not blocking it now: the default
  // action ends the whole process, and its status shows the signal.
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

void* wait_for_signals(void* argument) {
  const sigset_t watched = *static_cast<const sigset_t*>(argument);
  delete static_cast<sigset_t*>(argument);
  for (;;) {
    int signal = 0;
    if (sigwait(&watched, &signal) == 0)
      clean_up_and_end(signal);
  }
}

}  // namespace

bool watch_interrupting_signals(const char* program) {
  Registry& kept = registry();
  std::lock_guard<std::recursive_mutex> lock(kept.mutex);
  if (kept.watching)
    return true;
  kept.program = program;
  auto* watched = new sigset_t;
  sigemptyset(watched);
  for (int signal : kInterruptingSignals) {
    struct sigaction action {};

    if (::sigaction(signal, nullptr, &action) == 0 &&
        action.sa_handler != SIG_IGN)
      sigaddset(watched, signal);
  }
  pthread_sigmask(SIG_BLOCK, watched, &kept.mask_before);
  pthread_t thread{};
  if (pthread_create(&thread, nullptr, wait_for_signals, watched) != 0) {
    pthread_sigmask(SIG_SETMASK, &kept.mask_before, nullptr);
    delete watched;
    return false;
  }
  pthread_detach(thread);
  kept.watching = true;
  return true;
}

sigset_t signal_mask_before_watching() {
  Registry& kept = registry();
  std::lock_guard<std::recursive_mutex> lock(kept.mutex);
  if (kept.watching)
    return kept.mask_before;
  sigset_t current{};
  pthread_sigmask(SIG_SETMASK, nullptr, &current);
  return current;
}

InterruptsDeferred::InterruptsDeferred() { registry().mutex.lock(); }

InterruptsDeferred::~InterruptsDeferred() { registry().mutex.unlock(); }

void remember_temporary_file(const std::string& path) {
  Registry& kept = registry();
  std::lock_guard<std::recursive_mutex> lock(kept.mutex);
  kept.temporaries.push_back(path);
}

void forget_temporary_file(const std::string& path) {
  Registry& kept = registry();
  std::lock_guard<std::recursive_mutex> lock(kept.mutex);
  auto found =
      std::find(kept.temporaries.begin(), kept.temporaries.end(), path);
  if (found != kept.temporaries.end())
    kept.temporaries.erase(found);
}

void remember_child(pid_t child) {
  Registry& kept = registry();
  std::lock_guard<std::recursive_mutex> lock(kept.mutex);
  kept.children.push_back(child);
}

void forget_child(pid_t child) {
  Registry& kept = registry();
  std::lock_guard<std::recursive_mutex> lock(kept.mutex);
  auto found = std::find(kept.children.begin(), kept.children.end(), child);
  if (found != kept.children.end())
    kept.children.erase(found);
}
