// Where a command's output goes, without ever replacing what the name
// stands for.  A name that is missing or a regular file (after following
// symbolic links to their end) gets a temporary file beside it that is
// synced and renamed into place once everything is written, so a failed
// run, an interrupted one or a crash leaves the old contents.  Any other
// target (a device, a FIFO, a socket) is opened and written through, never
// replaced; "-" is standard output.  Every write, flush and close is
// checked, and the object that meets a failure prints it on standard error
// with the name the user gave, unless it was made quiet: a caller that
// words its own errors (the Python module raises them) then reads the
// failure back from failure().

#ifndef VELMARIT_TOOLS_POINTFIELD_OUTPUT_TARGET_H_
#define VELMARIT_TOOLS_POINTFIELD_OUTPUT_TARGET_H_

#include <cstddef>
#include <string>
#include <vector>

// The first failure a target met: errno as the failed call left it (0 when
// none set it), and the words of the message that would be printed after
// the name.
struct OutputFailure {
  int error = 0;
  std::string what;
};

class OutputTarget {
 public:
  OutputTarget() = default;

  explicit OutputTarget(bool print_failures)
      : print_failures_(print_failures) {}

  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;
  ~OutputTarget();

  // Prepares |name|.  With |hold_until_done|, nothing reaches a target
  // that cannot be replaced (standard output, a device) before finish():
  // the bytes wait in an unnamed temporary file, so a command that fails
  // half way writes nothing anywhere.  Returns false after printing why.
  bool open(const char* name, bool hold_until_done);

  // Buffered; false after printing why (and every later call is false).
  bool write(const void* data, std::size_t size);

  bool write(const std::string& text) {
    return write(text.data(), text.size());
  }

  // Everything written reaches the target: flushed, closed, and renamed
  // into place.  False after printing why; the target is then as before
  // wherever it could be replaced.
  bool finish();

  // Drops what was written where that is possible (the temporary file).
  void abandon();

  // What went wrong; meaningful after a call returned false.
  const OutputFailure& failure() const { return failure_; }

 private:
  enum class Kind { kNone, kReplace, kWriteThrough, kStandardOutput };

  bool fail(const char* what);
  bool send(const char* bytes, std::size_t size);
  bool flush_buffer();
  bool copy_held_bytes();

  Kind kind_ = Kind::kNone;
  std::string shown_;          // the name as given, for messages
  std::string target_;         // the name after following symbolic links
  std::string temporary_;      // kReplace: the file that becomes the target
  int descriptor_ = -1;        // where write() sends its bytes
  int final_descriptor_ = -1;  // held output: the target itself
  long long written_ = 0;      // bytes sent to descriptor_
  bool failed_ = false;
  bool print_failures_ = true;
  OutputFailure failure_;
  std::vector<char> buffer_;
};

#endif  // VELMARIT_TOOLS_POINTFIELD_OUTPUT_TARGET_H_
