// Progress of a long pass, shown on standard error only when it is a
// terminal and the work has already taken about a second: a single line,
// rewritten in place a few times a second and erased when the work ends.

#ifndef VELMARIT_TOOLS_POINTFIELD_PROGRESS_METER_H_
#define VELMARIT_TOOLS_POINTFIELD_PROGRESS_METER_H_

#include <cstdint>
#include <functional>
#include <string>

class ProgressMeter {
 public:
  using Clock = std::function<double()>;  // seconds, never decreasing

  // |total| is the number of bytes the work moves, 0 when unknown.  The
  // meter writes to |descriptor| if it is a terminal.
  ProgressMeter(std::string label, std::uint64_t total, int descriptor = 2,
                Clock clock = nullptr);
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  ~ProgressMeter() { finish(); }

  // |bytes| more have been moved.  Cheap enough to call for every block.
  void advance(std::uint64_t bytes);

  // Erases the line, if one was shown.
  void finish();

  // Whether anything can ever be shown.
  bool on_terminal() const { return on_terminal_; }

 private:
  void show();

  std::string label_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  int descriptor_;
  bool on_terminal_;
  Clock clock_;
  double started_;
  double next_update_;
  bool shown_ = false;
};

#endif  // VELMARIT_TOOLS_POINTFIELD_PROGRESS_METER_H_
