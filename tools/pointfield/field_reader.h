// The points of a point-field file in file order, one block at a time:
// memory stays the same whatever the file's size.  A regular file is read
// through the record reader; standard input ("-"), a pipe or a device is
// read as a stream, and when a second pass is wanted its bytes are kept in
// an unnamed temporary file on the way, read again through the descriptor
// that made it (no name reaches it, and none is needed: not even /proc).
// Progress shows on a terminal.

#ifndef VELMARIT_TOOLS_POINTFIELD_FIELD_READER_H_
#define VELMARIT_TOOLS_POINTFIELD_FIELD_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "point_field/point_field.h"
#include "point_field/record_index.h"
#include "point_field/record_reader.h"
#include "progress_meter.h"

class FieldReader {
 public:
  // Called with each block of points; false stops the pass.
  using Visit = std::function<bool(const Point* points, std::size_t count)>;

  FieldReader() = default;
  FieldReader(const FieldReader&) = delete;
  FieldReader& operator=(const FieldReader&) = delete;
  ~FieldReader();

  // Opens |name| for |passes| passes (1 or 2); |label| names the work in
  // the progress line, and |shown| (when given) the file in messages.
  // Prints why and returns false on failure.
  bool open(const char* name, int passes, const char* label,
            const char* shown = nullptr);

  // As open(), for a regular file already open for reading on |descriptor|
  // (such as an unnamed temporary file), which the reader owns from now on,
  // also when this fails.
  bool adopt(int descriptor, int passes, const char* label, const char* shown);

  // Reads every point once more, in file order.  Prints why and returns
  // false when a read failed or the file changed since the first pass;
  // also false, silently, when |visit| stopped it.
  bool pass(const Visit& visit);

  // After the first pass of a reader opened for two, the same points for
  // the engine's passes (a field view is taken of them), which may read
  // them more than once: the file itself, or the kept copy of a stream,
  // as long as the reader lives.  Prints why and returns null when the
  // copy cannot be read.
  const RecordReader* records();

  // Known after the first pass (for a regular file, at once).
  RecordIndex point_count() const { return point_count_; }

  std::size_t trailing_bytes() const { return trailing_bytes_; }

  // The name for messages: the file's, or "standard input".
  const std::string& shown() const { return shown_; }

 private:
  bool read_stream(const Visit& visit);
  bool take_kept_copy();
  bool read_records(const Visit& visit);
  bool fail(const char* what);
  bool take_records();
  void start_progress(const char* label);

  std::string shown_;
  int passes_ = 1;
  int passes_done_ = 0;
  int stream_ = -1;  // standard input, a pipe or a device
  int spool_ = -1;   // the stream's bytes, kept for the second pass
  RecordReader records_;
  bool regular_ = false;
  RecordIndex point_count_ = 0;
  std::size_t trailing_bytes_ = 0;
  std::unique_ptr<ProgressMeter> progress_;
  std::vector<Point> points_;
};

#endif  // VELMARIT_TOOLS_POINTFIELD_FIELD_READER_H_
