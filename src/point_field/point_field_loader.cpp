#include "point_field/point_field_loader.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "point_field/point_field.h"
#include "platform/file_services.h"

namespace {

// A request for zero bytes still yields a distinct, valid block.
void* allocate_block(std::size_t bytes) {
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void split_records(const unsigned char* staging, long count, double* xs,
                   double* ys) {
  for (long i = 0; i < count; ++i) {
    const unsigned char* record = staging + i * kRecordBytes;
    xs[i] = decode_double(record);
    ys[i] = decode_double(record + kCoordinateBytes);
  }
}

}  // namespace

long load_point_field(const char* name, double** xs, double** ys,
                      long* count) {
  UniqueDescriptor file(open_regular_file_for_reading(name));
  if (!file.valid()) {
    std::puts("Chyba: soubor nelze otevrit");
    return -1;
  }
  long size = static_cast<long>(::lseek(file.get(), 0, SEEK_END));
  std::printf("Velikost souboru: %li bytu\n", size);
  *count = record_count_for_size(size);
  std::printf("Pocet bodu: %li\n\n", *count);

  const auto array_bytes = static_cast<std::size_t>(*count) * kCoordinateBytes;
  const auto staging_bytes = static_cast<std::size_t>(*count) * kRecordBytes;
  *xs = static_cast<double*>(allocate_block(array_bytes));
  *ys = static_cast<double*>(allocate_block(array_bytes));
  auto* staging = static_cast<unsigned char*>(allocate_block(staging_bytes));
  if (*xs == nullptr || *ys == nullptr || staging == nullptr) {
    std::fputs("Chyba: nelze alokovat pamet", stdout);
    std::free(staging);
    return -1;
  }

  ::lseek(file.get(), 0, SEEK_SET);
  long delivered = read_fully(file.get(), staging, staging_bytes);
  // A file that shrank after its size was taken is as unreadable as one
  // whose read failed: a field with undefined records is never handed on.
  if (delivered != static_cast<long>(staging_bytes)) {
    std::puts("Chyba: nelze nacist data");
    std::free(staging);
    return -1;
  }
  split_records(staging, *count, *xs, *ys);
  std::free(staging);
  return delivered;
}
