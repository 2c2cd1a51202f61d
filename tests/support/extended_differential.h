// The software extended type against the x87, one operation at a time: the
// operations the transform computes with, on operands given as the x87's
// memory image, and generators weighted towards the cases where a rounding
// or a special value decides.  The comparison needs the x87, so it exists
// on x86-64 and i386 only; the generators work everywhere.

#ifndef VELMARIT_TESTS_SUPPORT_EXTENDED_DIFFERENTIAL_H_
#define VELMARIT_TESTS_SUPPORT_EXTENDED_DIFFERENTIAL_H_

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/software_extended.h"

#if defined(__x86_64__) || defined(__i386__)
#define VELMARIT_HAS_X87 1
#else
#define VELMARIT_HAS_X87 0
#endif

struct ExtendedImage {
  std::uint64_t significand = 0;
  std::uint16_t sign_exponent = 0;
};

// The image with its integer bit as the exponent demands and NaNs quiet:
// the only forms sums of doubles take.
ExtendedImage canonical_image(std::uint64_t significand,
                              std::uint16_t sign_exponent);

SoftwareExtended software_of(ExtendedImage image);
ExtendedImage image_of(SoftwareExtended value);

enum class ExtendedOperation {
  kFromDouble,     // x
  kAdd,            // a + b
  kDivideByCount,  // a / count, the mean
  kDivide,         // a / b
  kToDouble,       // a rounded to double
  kCompare,        // a against b, every relation
  kStep,           // x + y, compared unrounded with z and rounded to double
  kSubtract,       // a - b
  kMultiply,       // a * b
  kSquareRoot,     // the root of a
};

inline constexpr int kExtendedOperations = 10;

struct ExtendedCase {
  ExtendedOperation operation = ExtendedOperation::kAdd;
  ExtendedImage a;
  ExtendedImage b;
  double x = 0;
  double y = 0;
  double z = 0;
  std::uint64_t count = 1;
};

// The case and what each side gave, doubles in %a and images in hex.
std::string describe(const ExtendedCase& c);

// Draws cases from raw 64-bit words.  Results of earlier cases feed later
// ones, as sums feed the next addition.
class ExtendedCaseGenerator {
 public:
  explicit ExtendedCaseGenerator(std::uint64_t seed) : random_(seed) {}

  ExtendedCase next();
  // Remembers a result as an operand for later cases.
  void keep(ExtendedImage result);

 private:
  std::uint64_t word() { return random_(); }

  double any_double();
  ExtendedImage any_extended();
  ExtendedImage partner_for(ExtendedImage a);
  std::uint64_t any_count();
  ExtendedImage near_double_midpoint();

  std::mt19937_64 random_;
  std::vector<ExtendedImage> pool_;
  std::size_t next_kept_ = 0;
};

#if VELMARIT_HAS_X87
// Runs |c| on both types.  Returns "" when they agree bit for bit (when both
// operands are NaNs, when both give a NaN), else what each gave.  *result is
// the x87's result, for keeping.
std::string disagreement(const ExtendedCase& c, ExtendedImage* result);
#endif

#endif  // VELMARIT_TESTS_SUPPORT_EXTENDED_DIFFERENTIAL_H_
