/*
 * Adds up the bytes given to advance() and redraws one status line whenever the clock has reached
 * next_update_. The constructor settles once whether the descriptor is a terminal; if it is not,
 * the count still grows but nothing is written. The destructor also calls finish(), and shown_
 * keeps a repeated call from erasing again.
 */
#include "progress_meter.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <utility>

namespace {

constexpr double kQuietSeconds = 1.0;
constexpr double kUpdateSeconds = 0.25;

double steady_seconds() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string amount(std::uint64_t bytes) {
  char text[32];
  constexpr double kMiB = 1024.0 * 1024.0;
  if (bytes >= (std::uint64_t{1} << 30))
    std::snprintf(text, sizeof text, "%.1f GiB",
                  static_cast<double>(bytes) / (kMiB * 1024.0));
  else
    std::snprintf(text, sizeof text, "%.1f MiB",
                  static_cast<double>(bytes) / kMiB);
  return text;
}

}  // namespace

// Members are initialised in the order the class declares them, so on_terminal_ and clock_ must
// stay declared before started_, and started_ before next_update_.
ProgressMeter::ProgressMeter(std::string label, std::uint64_t total,
                             int descriptor, Clock clock)
    : label_(std::move(label)),
      total_(total),
      descriptor_(descriptor),
      on_terminal_(::isatty(descriptor) == 1),
      clock_(clock ? std::move(clock) : Clock(steady_seconds)),
      started_(on_terminal_ ? clock_() : 0.0),
      next_update_(started_ + kQuietSeconds) {}

void ProgressMeter::advance(std::uint64_t bytes) {
  done_ += bytes;
  if (!on_terminal_)
    return;
  double now = clock_();
  if (now < next_update_)
    return;
  // Counted from now and not from the missed deadline, so one slow block is not followed by a
  // burst of redraws.
  next_update_ = now + kUpdateSeconds;
  show();
}

void ProgressMeter::show() {
  std::string line = "\rpointfield: " + label_ + ": ";
  if (done_ == 0 && total_ == 0) {
    // Work that counts nothing shows how long it has run.
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.0f s", clock_() - started_);
    line += seconds;
  } else {
    line += amount(done_);
  }
  if (total_ > 0) {
    char percent[32];
    std::snprintf(
        percent, sizeof percent, " of %s (%.0f%%)", amount(total_).c_str(),
        100.0 * static_cast<double>(done_) / static_cast<double>(total_));
    line += percent;
  }
  // Clears what a longer earlier line left to the right of the new text.
  line += "\033[K";
  // A lost progress line harms nothing; the work's own output is checked.
  if (::write(descriptor_, line.data(), line.size()) < 0) {
  }
  shown_ = true;
}

void ProgressMeter::finish() {
  if (!shown_)
    return;
  shown_ = false;
  constexpr char kErase[] = "\r\033[K";
  if (::write(descriptor_, kErase, sizeof kErase - 1) < 0) {
  }
}
