/*
 * Runs one table of doubles and expected texts through format_fixed, covering rounding to six
 * decimals, signed zeros, infinities, NaN and the largest double.
 */
#include "platform/console_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(FormatFixed, FiniteAsPrintfAndOwnSpellingsForTheRest) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();

  // Rounding can carry into the whole part (0.9999999999999999 gives 1.000000), and a negative
  // value keeps its sign when all its digits round away (-1e-300 gives -0.000000).
  struct {
    double value;
    const char* text;
  } const cases[] = {
      {0.01, "0.010000"},
      {-0.5, "-0.500000"},
      {0.0, "0.000000"},
      {-0.0, "-0.000000"},
      {0.9999999999999999, "1.000000"},
      {-1e-300, "-0.000000"},
      {inf, "Inf"},
      {-inf, "-Inf"},
      {nan, "NaN"},
      {-nan, "NaN"},  // a NaN never shows a sign
      {std::numeric_limits<double>::max(),
       "17976931348623157081452742373170435679807056752584499659891747680315"
       "72607800285387605895586327668781715404589535143824642343213268894641"
       "82768467546703537516986049910576551282076245490090389328944075868508"
       "45513394230458323690322294816580855933212334827479782620414472316873"
       "8177180919299881250404026184124858368.000000"},
  };

  for (const auto& c : cases) {
    // Hexadecimal shows the failing row's value exactly, with no rounding of its own.
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.value);
    EXPECT_EQ(c.text, format_fixed(c.value));
  }
}

}  // namespace
