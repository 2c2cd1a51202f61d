/*
 * Runs a thread that prods the progress meter about every 100 ms, and joins it before the meter is
 * finished.
 */
#include "pass_ticker.h"

#include <chrono>
#include <system_error>

PassTicker::PassTicker(const std::string& label) : meter_(label, 0) {
  if (!meter_.on_terminal())
    return;
  try {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!done_) {
        meter_.advance(0);
        woken_.wait_for(lock, std::chrono::milliseconds(100));
      }
    });
  } catch (const std::system_error&) {
    // No ticker: the pass runs as it would without a terminal.
  }
}

PassTicker::~PassTicker() {
  if (thread_.joinable()) {
    {
      // Setting done_ under the mutex keeps the wake-up from falling between the thread's test and
      // its wait.
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    woken_.notify_one();
    thread_.join();
  }
  meter_.finish();
}
