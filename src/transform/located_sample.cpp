#include "transform/located_sample.h"

#include <array>
#include <bit>

void sort_intervals(std::vector<std::uint64_t>* keys) {
  if (keys->size() < 2)
    return;
  const std::uint64_t largest = *std::max_element(keys->begin(), keys->end());
  const auto bytes = static_cast<int>((std::bit_width(largest) + 7) / 8);
  std::vector<std::uint64_t> sorted(keys->size());
  for (int byte = 0; byte < bytes; ++byte) {
    const int shift = 8 * byte;
    // Where each digit's keys begin, then where its next key goes.  Each
    // round keeps the order of the one before among keys of one digit.
    std::array<std::size_t, 257> starts{};
    for (std::uint64_t key : *keys)
      ++starts[((key >> shift) & 0xFF) + 1];
    for (std::size_t digit = 1; digit < starts.size(); ++digit)
      starts[digit] += starts[digit - 1];
    for (std::uint64_t key : *keys)
      sorted[starts[(key >> shift) & 0xFF]++] = key;
    keys->swap(sorted);
  }
}
