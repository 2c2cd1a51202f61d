// A field's points as the passes read them, wherever they lie: the records
// of a file, seen window by window through a read-only mapping of the
// whole file (a file too large to map whole, as on a 32-bit build, has
// each window read into the window's own buffer; a kept standard input is
// an open file like any other), or X and Y
// already in memory, as two arrays or as strided views into one buffer,
// read in place with no copy.  A view owns nothing: the reader or the
// arrays must outlive it and every window seen through it.

#ifndef VELMARIT_POINT_FIELD_FIELD_VIEW_H_
#define VELMARIT_POINT_FIELD_FIELD_VIEW_H_

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>

#include "platform/mapping_faults.h"
#include "point_field/point_field.h"
#include "point_field/record_index.h"
#include "point_field/record_reader.h"

// Points [first, first + count) of a view, in place: point i has its X at
// x_base() + i * x_stride() and its Y likewise.  A file's coordinates are
// stored least significant byte first, a memory view's in the host's
// order; x() and y() decode either.
class FieldWindow {
 public:
  // Where the window's coordinates lie and how they are read, as a plain
  // value: a loop that stores as it reads keeps it in registers, where the
  // window's own members would be read again after every store that the
  // compiler cannot tell apart from them.
  class Coordinates {
   public:
    double x(std::size_t i) const { return load(x_ + i * x_stride_); }

    double y(std::size_t i) const { return load(y_ + i * y_stride_); }

   private:
    friend class FieldWindow;
    friend class FieldView;

    double load(const unsigned char* at) const {
      if constexpr (std::endian::native == std::endian::little) {
        return decode_double(at);  // both orders are the host's
      } else {
        if (!host_order_)
          return decode_double(at);
        double value;
        std::memcpy(&value, at, sizeof value);
        return value;
      }
    }

    const unsigned char* x_ = nullptr;
    const unsigned char* y_ = nullptr;
    std::size_t x_stride_ = 0;
    std::size_t y_stride_ = 0;
    bool host_order_ = false;
  };

  FieldWindow() = default;
  FieldWindow(const FieldWindow&) = delete;
  FieldWindow& operator=(const FieldWindow&) = delete;

  std::size_t count() const { return count_; }

  double x(std::size_t i) const { return coordinates_.x(i); }

  double y(std::size_t i) const { return coordinates_.y(i); }

  const Coordinates& coordinates() const { return coordinates_; }

  const unsigned char* x_base() const { return coordinates_.x_; }

  std::size_t x_stride() const { return coordinates_.x_stride_; }

  // Runs reads(), which reads this window's points, and returns true; or
  // false when a read met a page that a file shortened since it was opened
  // no longer backs (read_mapping_guarded's terms then hold for reads()).
  // A mapped file's window needs a live MappingFaultScope; memory, and a
  // window read into its buffer, is read unguarded.
  template <typename Reads>
  bool read(Reads&& reads) const {
    if (records_.bytes() == 0 || records_.copied()) {
      reads();
      return true;
    }
    return read_mapping_guarded(records_.records(), records_.bytes(), reads);
  }

 private:
  friend class FieldView;

  RecordView records_;  // a file's window; empty for memory
  Coordinates coordinates_;
  std::size_t count_ = 0;
};

class FieldView {
 public:
  // A file's records are a field: every pass that takes a view takes an
  // open reader as it is.
  FieldView(const RecordReader& reader)  // NOLINT: implicit on purpose
      : reader_(&reader), count_(reader.record_count()) {}

  // Point i is (xs[i], ys[i]).
  static FieldView of_arrays(const double* xs, const double* ys,
                             std::size_t count);

  // Point i has its X, a host-order double, |x_stride| bytes after point
  // i - 1's, starting at |x|; Y likewise.  Interleaved points (x, y) in one
  // buffer are of_strided(buffer, 16, buffer + 8, 16, count).
  static FieldView of_strided(const void* x, std::size_t x_stride,
                              const void* y, std::size_t y_stride,
                              std::size_t count);

  RecordIndex point_count() const { return count_; }

  // Lets |window| see points [first, first + count).  Returns false when
  // the range lies past the points or a file's mapping was refused (errno
  // ENOMEM also for a window larger than the address space).  Several
  // threads may see at once, each through its own window.
  bool see(RecordIndex first, RecordIndex count, FieldWindow* window) const;

  // True when a window of every point costs no mapping of its own: memory,
  // or a file that is mapped whole.
  bool seen_whole() const {
    return reader_ == nullptr || reader_->mapped_whole();
  }

  // True while the points are those the view first showed: memory does not
  // change under a view; a file is asked (RecordReader::unchanged).
  bool unchanged() const { return reader_ == nullptr || reader_->unchanged(); }

  // From now on cancelled() follows |*flag| (null: never cancelled).  The
  // passes look at it before every window they read.
  void watch_cancel(const std::atomic<bool>* flag) { cancel_ = flag; }

  bool cancelled() const {
    // Relaxed: the flag carries no data; a pass only needs to see it soon.
    return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed);
  }

 private:
  FieldView() = default;

  const RecordReader* reader_ = nullptr;  // null: a memory view
  const unsigned char* x_ = nullptr;
  const unsigned char* y_ = nullptr;
  std::size_t x_stride_ = 0;
  std::size_t y_stride_ = 0;
  RecordIndex count_ = 0;  // within a size_t for memory
  const std::atomic<bool>* cancel_ = nullptr;
};

#endif  // VELMARIT_POINT_FIELD_FIELD_VIEW_H_
