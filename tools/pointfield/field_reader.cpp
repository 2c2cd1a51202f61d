/*
 * Delivers a field's points to a visitor in blocks, whatever the input is. Opening sorts the input
 * into a regular file, read through records_, or a stream, read once from stream_ and copied to
 * spool_ when a second pass is wanted. After the stream's pass the copy is adopted by records_ and
 * regular_ turns true, so from then on both kinds take the same path. The reader must be opened
 * before pass() is called, and a stream's first pass must have run to its end before the copy
 * stands for the whole field.
 */
#include "field_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_services.h"
#include "platform/temporary_files.h"
#include "progress_meter.h"

namespace {

constexpr std::size_t kBlockPoints = RecordBlocks::kDefaultBlockRecords;

}  // namespace

FieldReader::~FieldReader() {
  // Descriptor 0 is standard input, which was not opened here and so stays open.
  if (stream_ > 0)
    ::close(stream_);
  if (spool_ >= 0)
    ::close(spool_);
}

// A null |what| prints the text of errno, so nothing that may change errno should come between the
// failed call and this one. The result is false so that callers can return it directly.
bool FieldReader::fail(const char* what) {
  std::fprintf(stderr, "pointfield: %s: %s\n", shown_.c_str(),
               what != nullptr ? what : std::strerror(errno));
  return false;
}

bool FieldReader::open(const char* name, int passes, const char* label,
                       const char* shown) {
  passes_ = passes;
  bool standard = std::strcmp(name, "-") == 0;
  shown_ = shown != nullptr ? shown : standard ? "standard input" : name;
  points_.resize(kBlockPoints);

  struct stat status {};

  if (standard) {
    stream_ = 0;
  } else if (::stat(name, &status) != 0) {
    return fail(nullptr);
  } else if (S_ISDIR(status.st_mode)) {
    // stat() succeeded on the directory and set no error, so the reason is set by hand for fail()
    // to print.
    errno = EISDIR;
    return fail(nullptr);
  } else if (S_ISREG(status.st_mode)) {
    if (!records_.open(name) || !take_records())
      return fail(nullptr);
  } else {
    stream_ = ::open(name, O_RDONLY | O_CLOEXEC);
    if (stream_ < 0)
      return fail(nullptr);
  }
  // regular_ is already settled by take_records() here; a regular file can simply be read again
  // and needs no copy.
  if (!regular_ && passes_ > 1) {
    spool_ = open_scratch_file();
    if (spool_ < 0)
      return fail("no temporary file for the second pass");
  }
  start_progress(label);
  return true;
}

bool FieldReader::adopt(int descriptor, int passes, const char* label,
                        const char* shown) {
  passes_ = passes;
  shown_ = shown;
  points_.resize(kBlockPoints);
  if (!records_.adopt(descriptor) || !take_records())
    return fail(nullptr);
  start_progress(label);
  return true;
}

// The opened records are the field; false, with errno set, when their size
// cannot be had, for without it the file would pass for an empty one.
bool FieldReader::take_records() {
  if (records_.size() < 0)
    return false;
  regular_ = true;
  point_count_ = records_.record_count();
  // Bytes after the last whole record: a file of two records and 5 more bytes gives 2 points and 5
  // trailing bytes.
  trailing_bytes_ = static_cast<std::size_t>(
      records_.size() - static_cast<long long>(point_count_) * kRecordBytes);
  return true;
}

void FieldReader::start_progress(const char* label) {
  // The total covers all passes, so 1000 bytes read twice count as 2000. A stream's length is not
  // known beforehand and gives 0. For a regular file, records_ must be open by now.
  std::uint64_t total = regular_ ? static_cast<std::uint64_t>(records_.size()) *
                                       static_cast<std::uint64_t>(passes_)
                                 : 0;
  progress_ = std::make_unique<ProgressMeter>(label, total);
}

bool FieldReader::pass(const Visit& visit) {
  bool first = passes_done_ == 0;
  ++passes_done_;
  if (regular_)
    return read_records(visit);
  if (first)
    return read_stream(visit);
  return take_kept_copy() && read_records(visit);
}

// Later passes read the kept bytes, a regular file of whole records,
// through the descriptor that wrote them.
bool FieldReader::take_kept_copy() {
  int kept = spool_;
  // records_ takes the descriptor over, so it is forgotten here first; otherwise the destructor
  // would close it a second time.
  spool_ = -1;
  if (!records_.adopt(kept) || records_.size() < 0)
    return fail("the kept copy of the input cannot be read");
  regular_ = true;
  return true;
}

const RecordReader* FieldReader::records() {
  if (!regular_ && !take_kept_copy())
    return nullptr;
  return &records_;
}

bool FieldReader::read_records(const Visit& visit) {
  errno = 0;  // a read that meets the end early sets none
  RecordBlocks blocks(records_, kBlockPoints);
  const unsigned char* records = nullptr;
  std::size_t count = 0;
  while (blocks.next(&records, &count)) {
    for (std::size_t i = 0; i < count; ++i)
      points_[i] = decode_record(records + i * kRecordBytes);
    progress_->advance(count * kRecordBytes);
    if (!visit(points_.data(), count))
      return false;
  }
  // blocks.next() ends the loop both at the end of the field and on a failure; only failed() tells
  // them apart.
  if (blocks.failed())
    return fail(errno != 0 ? nullptr
                           : "the file ended early: it was shortened");
  // A pass that follows another must have seen the same records.
  if (passes_done_ > 1 && !records_.unchanged())
    return fail("the file changed while it was read");
  if (passes_done_ == passes_)
    progress_->finish();
  return true;
}

bool FieldReader::read_stream(const Visit& visit) {
  std::vector<unsigned char> chunk(kBlockPoints * kRecordBytes);
  // Always less than one record when a read starts, and the chunk is a whole number of records
  // long, so there is always room to read and a result of 0 means the end of input.
  std::size_t held = 0;  // bytes of an incomplete record carried over
  for (;;) {
    long got = read_some(stream_, chunk.data() + held, chunk.size() - held);
    if (got < 0)
      return fail(nullptr);
    if (got == 0)
      break;
    auto bytes = static_cast<std::size_t>(got);
    // Only the newly read bytes are written, since the held ones went to the copy with the read
    // that brought them.
    if (spool_ >= 0 && !write_fully(spool_, chunk.data() + held, bytes))
      return fail("the temporary copy for the second pass cannot be written");
    progress_->advance(bytes);
    held += bytes;
    std::size_t count = held / kRecordBytes;
    for (std::size_t i = 0; i < count; ++i)
      points_[i] = decode_record(chunk.data() + i * kRecordBytes);
    point_count_ += count;
    std::size_t rest = held - count * kRecordBytes;
    // The incomplete record moves to the front, where the next read completes it. Source and
    // target may overlap, hence memmove.
    std::memmove(chunk.data(), chunk.data() + count * kRecordBytes, rest);
    held = rest;
    if (count > 0 && !visit(points_.data(), count))
      return false;
  }
  trailing_bytes_ = held;
  if (passes_done_ == passes_)
    progress_->finish();
  return true;
}
