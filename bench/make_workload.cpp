// Writes a benchmark workload: |count| points with X uniform in [0, span)
// (sorted when asked) and Y uniform in [-1, 1), from a fixed seed, as a
// point-field file.
//
//   make_workload COUNT SPAN OUTPUT [sorted]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "point_field/point_field.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_workload COUNT SPAN OUTPUT [sorted]\n");
    return 2;
  }
  const auto count =
      static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
  const double span = std::strtod(argv[2], nullptr);
  const bool sorted = argc > 4 && std::string(argv[4]) == "sorted";
  std::mt19937_64 random(20261222);
  auto unit = [&] { return static_cast<double>(random() >> 11) * 0x1p-53; };

  std::vector<double> xs;
  if (sorted) {
    xs.resize(count);
    for (double& x : xs)
      x = unit() * span;
    std::sort(xs.begin(), xs.end());
  }
  UniqueDescriptor out(create_output_file(argv[3]));
  if (!out.valid()) {
    std::perror(argv[3]);
    return 1;
  }
  std::vector<unsigned char> buffer;
  constexpr std::size_t kChunk = 1 << 16;
  for (std::size_t i = 0; i < count; i += kChunk) {
    std::size_t records = std::min(kChunk, count - i);
    buffer.resize(records * kRecordBytes);
    for (std::size_t j = 0; j < records; ++j) {
      double x = sorted ? xs[i + j] : unit() * span;
      encode_record({x, 2 * unit() - 1}, &buffer[j * kRecordBytes]);
    }
    if (!write_fully(out.get(), buffer.data(), buffer.size())) {
      std::perror(argv[3]);
      return 1;
    }
  }
  return out.close() ? 0 : 1;
}
