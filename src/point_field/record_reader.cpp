#include "point_field/record_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/file_services.h"
#include "platform/mapping_release.h"
#include "platform/memory_budget.h"
#include "platform/worker_threads.h"
#include "point_field/point_field.h"

namespace {

// Whole on a 64-bit address space; on a 32-bit one, a few hundred MiB at
// most, which leaves room for everything else the process maps.
constexpr std::size_t kDefaultWholeMappingLimit =
    sizeof(void*) >= 8 ? SIZE_MAX : std::size_t{256} << 20;

std::atomic<std::size_t> whole_mapping_limit{kDefaultWholeMappingLimit};

std::size_t whole_mapping_bytes_allowed() {
  return whole_mapping_bytes_for(
      whole_mapping_limit.load(std::memory_order_relaxed),
      address_space_limit_bytes(), physical_memory_bytes());
}

// Faulted in by a dozen workers at once, a file that is not in memory is
// read from the disk in small pieces, none long enough for the system to
// read ahead: a 32 GiB field took twice as long as with four workers.  So
// a view that reaches a new stretch of the file asks for the stretch a
// distance ahead, which is read in large requests before any worker faults
// on it; for a file already in memory the advice finds every page there.
constexpr std::uint64_t kReadAheadStretch = std::uint64_t{8} << 20;
constexpr std::uint64_t kReadAheadDistance = std::uint64_t{64} << 20;

}  // namespace

std::size_t whole_mapping_bytes_for(std::size_t limit,
                                    std::uint64_t address_limit,
                                    std::uint64_t memory_bytes) {
  std::uint64_t allowed = limit;
  // A limit on the address space counts mapped files too: under one, a
  // file is mapped whole only when it takes a small part of it.
  allowed = std::min(allowed, address_limit / 8);
  // A file larger than the memory cannot stay in the page cache from one
  // pass to the next, so each pass reads it from the disk again.  A dozen
  // workers faulting on a mapping of it keep the system busier than reads
  // of whole windows into their buffers: the 32 GiB field took 54 s mapped
  // whole against 40 s read window by window, in turns.
  if (memory_bytes != 0)
    allowed = std::min(allowed, memory_bytes);
  return static_cast<std::size_t>(allowed);
}

RecordView::~RecordView() {
  release();
  std::free(buffer_);
}

void RecordView::release() {
  if (own_mapping_ != nullptr)
    unmap(own_mapping_, own_mapping_bytes_);
  own_mapping_ = nullptr;
  own_mapping_bytes_ = 0;
  records_ = nullptr;
  bytes_ = 0;
}

RecordReader::~RecordReader() { close(); }

void RecordReader::set_whole_mapping_limit(std::size_t bytes) {
  // Set between runs only; no order with the views is needed.
  whole_mapping_limit.store(bytes == 0 ? kDefaultWholeMappingLimit : bytes,
                            std::memory_order_relaxed);
}

bool RecordReader::open(const char* name) {
  return adopt(open_regular_file_for_reading(name));
}

bool RecordReader::adopt(int descriptor) {
  close();
  descriptor_ = descriptor;
  if (descriptor_ < 0)
    return false;
  if (query_file_state(descriptor_, &opened_)) {
    size_ = opened_.size;
  } else {
    opened_ = FileState{};
    size_ = -1;
  }
  // Records and bytes in 64 bits: on a 32-bit processor a file may be
  // larger than the address space, and then it is read window by window.
  record_count_ = static_cast<RecordIndex>(record_count_for_size(size_));
  mapped_whole_ = record_count_ * kRecordBytes <= whole_mapping_bytes_allowed();
  return true;
}

bool RecordReader::read_records(RecordIndex first, std::size_t count,
                                unsigned char* records) const {
  if (first > record_count_ || count > record_count_ - first)
    return false;
  // |records| holds count records, so their bytes fit a size_t.
  return read_fully_at(descriptor_, records, count * kRecordBytes,
                       static_cast<long long>(first * kRecordBytes));
}

const unsigned char* RecordReader::whole_mapping() const {
  // Acquire: a mapping seen here was published by the release below.
  if (const unsigned char* mapping = mapping_.load(std::memory_order_acquire))
    return mapping;
  std::lock_guard<std::mutex> lock(mapping_mutex_);
  if (!mapping_tried_) {
    mapping_tried_ = true;
    // Mapped whole, the records' bytes are within a size_t's limit.
    const unsigned char* mapping = map_for_reading(
        descriptor_, static_cast<std::size_t>(record_count_ * kRecordBytes), 0);
    mapping_refusal_ = mapping == nullptr ? errno : 0;
    // Release: pairs with the acquire above, for views on other threads.
    mapping_.store(mapping, std::memory_order_release);
  }
  // A remembered refusal says why again, to every later view.
  errno = mapping_refusal_;
  return mapping_.load(std::memory_order_relaxed);
}

bool RecordReader::view_records(RecordIndex first, RecordIndex count,
                                RecordView* view) const {
  view->release();
  if (first > record_count_ || count > record_count_ - first) {
    errno = EINVAL;
    return false;
  }
  if (count == 0)
    return true;
  // A window's bytes, and the start of its page before them, must fit the
  // address space; its place in the file need not.
  if (count > (SIZE_MAX - mapping_granularity()) / kRecordBytes) {
    errno = ENOMEM;
    return false;
  }
  const RecordIndex begin = first * kRecordBytes;
  const auto bytes = static_cast<std::size_t>(count * kRecordBytes);
  // The view that holds a stretch's first byte asks, and only that one.
  const RecordIndex stretch_start =
      (begin + kReadAheadStretch - 1) / kReadAheadStretch * kReadAheadStretch;
  if (stretch_start < begin + bytes)
    advise_reading_soon(
        descriptor_, static_cast<long long>(stretch_start + kReadAheadDistance),
        static_cast<long long>(kReadAheadStretch));
  if (mapped_whole_) {
    const unsigned char* mapping = whole_mapping();
    if (mapping == nullptr)
      return false;
    view->records_ = mapping + static_cast<std::size_t>(begin);
    view->bytes_ = bytes;
    return true;
  }
  if (bytes <= kLargestCopiedView) {
    if (view->buffer_bytes_ < bytes) {
      // Grown to the largest window asked for, so a worker's views of
      // equal windows allocate once.
      std::free(view->buffer_);
      view->buffer_bytes_ = 0;
      view->buffer_ = static_cast<unsigned char*>(std::malloc(bytes));
      if (view->buffer_ == nullptr) {
        errno = ENOMEM;
        return false;
      }
      view->buffer_bytes_ = bytes;
    }
    if (!read_fully_at(descriptor_, view->buffer_, bytes,
                       static_cast<long long>(begin))) {
      // The end met early leaves errno as it was; neither is a shortage.
      errno = EIO;
      return false;
    }
    view->records_ = view->buffer_;
    view->bytes_ = bytes;
    return true;
  }
  const std::uint64_t offset =
      begin / mapping_granularity() * mapping_granularity();
  const auto mapped = static_cast<std::size_t>(begin - offset) + bytes;
  const unsigned char* mapping =
      map_for_reading(descriptor_, mapped, static_cast<long long>(offset));
  if (mapping == nullptr)
    return false;
  view->own_mapping_ = mapping;
  view->own_mapping_bytes_ = mapped;
  view->records_ = mapping + static_cast<std::size_t>(begin - offset);
  view->bytes_ = bytes;
  return true;
}

bool RecordReader::unchanged() const {
  FileState now;
  return query_file_state(descriptor_, &now) && now == opened_;
}

bool RecordReader::close() {
  bool released = true;
  if (const unsigned char* mapping =
          mapping_.exchange(nullptr, std::memory_order_relaxed)) {
    // No view is read any more: closing ends the passes.  The pages the
    // passes' workers faulted in are as many as the file has; as many
    // threads take them down.
    released = unmap_with_workers(
        mapping, static_cast<std::size_t>(record_count_ * kRecordBytes),
        worker_thread_count());
  }
  mapping_tried_ = false;
  if (descriptor_ < 0)
    return released;
  UniqueDescriptor file(descriptor_);
  descriptor_ = -1;
  return file.close() && released;
}

RecordBlocks::RecordBlocks(const RecordReader& reader,
                           std::size_t block_records)
    : reader_(reader), block_records_(std::max<std::size_t>(1, block_records)) {
  std::size_t records = records_up_to(0, reader.record_count(), block_records_);
  buffer_ = static_cast<unsigned char*>(
      std::malloc(std::max<std::size_t>(1, records) * kRecordBytes));
  failed_ = buffer_ == nullptr;
}

RecordBlocks::~RecordBlocks() { std::free(buffer_); }

bool RecordBlocks::next(const unsigned char** records, std::size_t* count) {
  if (failed_ || next_ >= reader_.record_count())
    return false;
  std::size_t records_now =
      records_up_to(next_, reader_.record_count(), block_records_);
  if (!reader_.read_records(next_, records_now, buffer_)) {
    failed_ = true;
    return false;
  }
  first_ = next_;
  next_ += records_now;
  *records = buffer_;
  *count = records_now;
  return true;
}
