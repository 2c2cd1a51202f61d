#include "point_field/record_reader.h"

#include <algorithm>
#include <cstdlib>

#include "platform/file_services.h"
#include "point_field/point_field.h"

RecordReader::~RecordReader() { close(); }

bool RecordReader::open(const char* name) {
  return adopt(open_regular_file_for_reading(name));
}

bool RecordReader::adopt(int descriptor) {
  close();
  descriptor_ = descriptor;
  if (descriptor_ < 0)
    return false;
  FileState state;
  if (query_file_state(descriptor_, &state)) {
    size_ = state.size;
    modified_seconds_ = state.modified_seconds;
    modified_nanoseconds_ = state.modified_nanoseconds;
  } else {
    size_ = -1;
  }
  record_count_ =
      static_cast<std::size_t>(record_count_for_size(static_cast<long>(size_)));
  return true;
}

bool RecordReader::read_records(std::size_t first, std::size_t count,
                                unsigned char* records) const {
  if (first > record_count_ || count > record_count_ - first)
    return false;
  return read_fully_at(descriptor_, records, count * kRecordBytes,
                       static_cast<long>(first * kRecordBytes));
}

bool RecordReader::unchanged() const {
  FileState now;
  if (!query_file_state(descriptor_, &now))
    return false;
  return now.size == size_ && now.modified_seconds == modified_seconds_ &&
         now.modified_nanoseconds == modified_nanoseconds_;
}

bool RecordReader::close() {
  if (descriptor_ < 0)
    return true;
  UniqueDescriptor file(descriptor_);
  descriptor_ = -1;
  return file.close();
}

RecordBlocks::RecordBlocks(const RecordReader& reader,
                           std::size_t block_records)
    : reader_(reader), block_records_(std::max<std::size_t>(1, block_records)) {
  std::size_t records = std::min(block_records_, reader.record_count());
  buffer_ = static_cast<unsigned char*>(
      std::malloc(std::max<std::size_t>(1, records) * kRecordBytes));
  failed_ = buffer_ == nullptr;
}

RecordBlocks::~RecordBlocks() { std::free(buffer_); }

bool RecordBlocks::next(const unsigned char** records, std::size_t* count) {
  if (failed_ || next_ >= reader_.record_count())
    return false;
  std::size_t records_now =
      std::min(block_records_, reader_.record_count() - next_);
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
