#include "point_field/point_field_loader.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/large_blocks.h"
#include "platform/worker_threads.h"
#include "point_field/point_field.h"
#include "point_field/record_index.h"
#include "point_field/record_reader.h"

namespace {

// Records move through a small buffer per worker: the file is read once,
// in large requests, and split straight into the two arrays.
constexpr std::size_t kStagingRecords = 1 << 14;  // 256 KiB
constexpr std::size_t kRecordsPerWorker = 1 << 18;

void split_records(const unsigned char* staging, std::size_t records,
                   double* xs, double* ys) {
  for (std::size_t i = 0; i < records; ++i) {
    Point point = decode_record(staging + i * kRecordBytes);
    xs[i] = point.x;
    ys[i] = point.y;
  }
}

// Reads records [begin, end) of the file into the arrays.  False when a
// read failed or the file ended early.
bool read_slice(const RecordReader& reader, std::size_t begin, std::size_t end,
                unsigned char* staging, double* xs, double* ys) {
  for (std::size_t at = begin; at < end; at += kStagingRecords) {
    std::size_t records = std::min(kStagingRecords, end - at);
    if (!reader.read_records(at, records, staging))
      return false;
    split_records(staging, records, xs + at, ys + at);
  }
  return true;
}

}  // namespace

long load_point_field(const char* name, double** xs, double** ys, long* count) {
  RecordReader reader;
  if (!reader.open(name)) {
    std::puts("Chyba: soubor nelze otevrit");
    return -1;
  }
  // In 64 bits, as the program's run reports them, on every processor.
  std::printf("Velikost souboru: %lld bytu\n", reader.size());
  const RecordIndex in_file = reader.record_count();
  std::printf("Pocet bodu: %llu\n\n", static_cast<unsigned long long>(in_file));
  // Points whose bytes a size_t cannot count, or the long result, are
  // more than this process's memory holds.
  if (in_file > static_cast<RecordIndex>(LONG_MAX) / kRecordBytes ||
      in_file > SIZE_MAX / kRecordBytes) {
    *count = 0;
    std::fputs("Chyba: nelze alokovat pamet", stdout);
    return -1;
  }
  *count = static_cast<long>(in_file);

  const auto records = static_cast<std::size_t>(in_file);
  const unsigned workers = workers_for(records, kRecordsPerWorker);
  *xs = static_cast<double*>(allocate_large_block(records * kCoordinateBytes));
  *ys = static_cast<double*>(allocate_large_block(records * kCoordinateBytes));
  std::vector<unsigned char*> staging(workers);
  for (unsigned char*& buffer : staging)
    buffer = static_cast<unsigned char*>(
        std::malloc(std::min(records, kStagingRecords) * kRecordBytes + 1));
  auto release_staging = [&] {
    for (unsigned char* buffer : staging)
      std::free(buffer);
  };
  if (*xs == nullptr || *ys == nullptr ||
      std::find(staging.begin(), staging.end(), nullptr) != staging.end()) {
    std::fputs("Chyba: nelze alokovat pamet", stdout);
    release_staging();
    return -1;
  }

  std::atomic<bool> complete{true};
  run_on_workers(workers, [&](unsigned worker) {
    if (!read_slice(reader, slice_start(records, workers, worker),
                    slice_start(records, workers, worker + 1), staging[worker],
                    *xs, *ys))
      complete = false;
  });
  release_staging();
  // A file that shrank after its size was taken is as unreadable as one
  // whose read failed: a field with undefined records is never handed on.
  if (!complete) {
    std::puts("Chyba: nelze nacist data");
    return -1;
  }
  return static_cast<long>(records * kRecordBytes);
}
