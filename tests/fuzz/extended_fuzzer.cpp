// libFuzzer target: the bytes become one operation of the software extended
// type and its operands; the x87 must give the same bits.  Byte 0 picks the
// operation, then come two extended images (8 significand bytes, 2 sign and
// exponent bytes each), three doubles and a count, all least significant
// byte first; missing bytes are zero.

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/extended_differential.h"

namespace {

std::uint64_t take(const std::uint8_t* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = value << 8 | bytes[i];
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  constexpr std::size_t kBytes = 1 + 10 + 10 + 8 + 8 + 8 + 8;
  std::uint8_t bytes[kBytes] = {};
  std::memcpy(bytes, data, size < kBytes ? size : kBytes);
  ExtendedCase c;
  c.operation = static_cast<ExtendedOperation>(bytes[0] % kExtendedOperations);
  c.a = canonical_image(take(bytes + 1, 8),
                        static_cast<std::uint16_t>(take(bytes + 9, 2)));
  c.b = canonical_image(take(bytes + 11, 8),
                        static_cast<std::uint16_t>(take(bytes + 19, 2)));
  c.x = std::bit_cast<double>(take(bytes + 21, 8));
  c.y = std::bit_cast<double>(take(bytes + 29, 8));
  c.z = std::bit_cast<double>(take(bytes + 37, 8));
  c.count = take(bytes + 45, 8);
  if (c.count == 0)
    c.count = 1;  // sums are divided by at least one member
  ExtendedImage result;
  std::string differs = disagreement(c, &result);
  if (!differs.empty()) {
    std::fprintf(stderr, "%s\n", differs.c_str());
    std::abort();
  }
  return 0;
}
