// How long a pass that reports nothing of its own has run, shown on a
// terminal once it has taken more than a second.

#ifndef VELMARIT_TOOLS_POINTFIELD_PASS_TICKER_H_
#define VELMARIT_TOOLS_POINTFIELD_PASS_TICKER_H_

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "progress_meter.h"

// Ticks from construction to destruction.  Its thread is only started
// where there is a terminal to show it on, and a thread the system refuses
// (its stack cannot be had under a tight memory limit) means no progress
// line, never a failed run.
class PassTicker {
 public:
  explicit PassTicker(const std::string& label);
  PassTicker(const PassTicker&) = delete;
  PassTicker& operator=(const PassTicker&) = delete;
  ~PassTicker();

  // Whether its thread runs.
  bool ticking() const { return thread_.joinable(); }

 private:
  ProgressMeter meter_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool done_ = false;
  std::thread thread_;
};

#endif  // VELMARIT_TOOLS_POINTFIELD_PASS_TICKER_H_
