// Reading a point-field file without holding it: the file is opened once,
// its size fixes how many complete records it holds, and the records are
// either read in consecutive blocks into buffers the caller reuses, or seen
// where they lie through a read-only mapping of the file.  Nothing here
// prints; each caller words its own messages.

#ifndef VELMARIT_POINT_FIELD_RECORD_READER_H_
#define VELMARIT_POINT_FIELD_RECORD_READER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/file_services.h"
#include "point_field/record_index.h"

// Records of a file, seen in place or as a copy.  A view of a file mapped
// whole only points into that mapping.  A view of a file too large to map
// whole reads a window of a few MiB at most into a buffer of its own, which
// it keeps for its next window: mapping and unmapping every window costs
// far more than the copy once many threads do it at once, as each unmap
// stops them all.  A larger view maps its own stretch and lets go of it
// when it goes.  Reading a mapped view of a file shortened since it was
// opened raises SIGBUS: readers guard their reads
// (platform/mapping_faults.h); a copy never faults.
class RecordView {
 public:
  RecordView() = default;
  RecordView(const RecordView&) = delete;
  RecordView& operator=(const RecordView&) = delete;

  ~RecordView();

  // The first of the viewed records, 16 bytes each as they lie in the file.
  const unsigned char* records() const { return records_; }

  // The bytes of the viewed records.
  std::size_t bytes() const { return bytes_; }

  // True when the records are a copy in the view's own buffer, which no
  // change to the file can take away.
  bool copied() const { return records_ != nullptr && records_ == buffer_; }

  // Sees nothing any more, letting go of its own mapping if it has one;
  // its buffer is kept for the next view.
  void release();

 private:
  friend class RecordReader;

  const unsigned char* records_ = nullptr;
  std::size_t bytes_ = 0;
  const unsigned char* own_mapping_ = nullptr;  // null: the reader's
  std::size_t own_mapping_bytes_ = 0;
  unsigned char* buffer_ = nullptr;
  std::size_t buffer_bytes_ = 0;
};

// The most record bytes a file may have to be mapped whole: |limit|, no
// more than an eighth of |address_limit| (the process's limit on its
// address space, UINT64_MAX for none), and no more than |memory_bytes|
// (the machine's memory; 0 when the system does not say).
std::size_t whole_mapping_bytes_for(std::size_t limit,
                                    std::uint64_t address_limit,
                                    std::uint64_t memory_bytes);

class RecordReader {
 public:
  RecordReader() = default;
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;
  ~RecordReader();

  // Opens |name| (used unchanged) read-only.  Anything but a regular file is
  // refused like a missing one.  Returns false when nothing was opened.
  // When the size cannot be had, size() is -1 and the file has no records.
  bool open(const char* name);

  // As open(), for a regular file already open for reading on |descriptor|
  // (the caller knows it is one), such as an unnamed temporary file, which
  // has no name to open it by.  The reader owns the descriptor from now on
  // and closes it, also when this returns false.  Records are read at their
  // offsets, so the descriptor's own position does not matter.
  bool adopt(int descriptor);

  // The file's size in bytes when it was opened, or -1.
  long long size() const { return size_; }

  // The complete records in that size; a remainder of fewer than 16 bytes
  // is never read.
  RecordIndex record_count() const { return record_count_; }

  // Reads records [first, first + count) into |records|, 16 bytes each, as
  // they lie in the file.  Several threads may read at once.  Returns false
  // when a read failed or the file ended before the last of them (it was
  // shortened since it was opened).
  bool read_records(RecordIndex first, std::size_t count,
                    unsigned char* records) const;

  // Lets |view| see records [first, first + count).  The first view maps
  // the file whole, once, unless it holds more bytes than
  // whole_mapping_bytes_for() allows with the whole mapping limit; then
  // each view of at most kLargestCopiedView bytes reads its records into
  // its buffer and a larger one maps its own stretch.  Several threads may
  // view at once.  Returns false when the range lies past the records, the
  // system refused the mapping or the buffer (a refusal of the whole mapping is
  // remembered: every later view fails too), or the read failed; errno
  // then says why, ENOMEM for memory or a mapping the address space has no
  // room for, also one of more bytes than a size_t counts, and never
  // ENOMEM for a read that failed or met the end of a shortened file.
  bool view_records(RecordIndex first, RecordIndex count,
                    RecordView* view) const;

  // The largest view of a file not mapped whole that is read into a
  // buffer; the passes' windows are far smaller.
  static constexpr std::size_t kLargestCopiedView = std::size_t{4} << 20;

  // True when views point into one mapping of the whole file.
  bool mapped_whole() const { return mapped_whole_; }

  // Files of more record bytes than this are mapped view by view: a 32-bit
  // process has too little address space to map a large file whole.  0
  // returns to the default; tests lower it to reach the views' own
  // mappings.  Readers opened later follow it.
  static void set_whole_mapping_limit(std::size_t bytes);

  // True while the file's state (size, modification and change times,
  // device and inode) is still the one it had when it was opened.  A pass
  // that must see the same records as an earlier one checks this after it
  // has read them.
  bool unchanged() const;

  // Lets go of the mapping and closes the file now; returns false when
  // either failed.
  bool close();

 private:
  // The mapping of the whole file, made by the first view that needs it.
  const unsigned char* whole_mapping() const;

  int descriptor_ = -1;
  long long size_ = -1;
  FileState opened_;
  RecordIndex record_count_ = 0;
  bool mapped_whole_ = true;
  mutable std::mutex mapping_mutex_;
  mutable std::atomic<const unsigned char*> mapping_{nullptr};
  mutable bool mapping_tried_ = false;  // under mapping_mutex_
  mutable int mapping_refusal_ = 0;     // its errno; under mapping_mutex_
};

// The records of an open reader in file order, one block at a time through
// one buffer: memory stays the same whatever the file's size.
class RecordBlocks {
 public:
  static constexpr std::size_t kDefaultBlockRecords = 1 << 14;  // 256 KiB

  explicit RecordBlocks(const RecordReader& reader,
                        std::size_t block_records = kDefaultBlockRecords);
  RecordBlocks(const RecordBlocks&) = delete;
  RecordBlocks& operator=(const RecordBlocks&) = delete;
  ~RecordBlocks();

  // The next block: true with *records pointing at *count records (valid
  // until the next call), or false when every record has been delivered or
  // a read failed; failed() tells the two apart.  Returns false with
  // failed() set also when the buffer could not be allocated.
  bool next(const unsigned char** records, std::size_t* count);

  bool failed() const { return failed_; }

  // Index of the first record of the block delivered last.
  RecordIndex first() const { return first_; }

 private:
  const RecordReader& reader_;
  std::size_t block_records_;
  unsigned char* buffer_ = nullptr;
  RecordIndex next_ = 0;
  RecordIndex first_ = 0;
  bool failed_ = false;
};

#endif  // VELMARIT_POINT_FIELD_RECORD_READER_H_
