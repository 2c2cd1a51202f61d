/*
 * Compares what print_help and author_name produce with whole expected strings. The help function
 * captures standard output, and the expected table takes the width as ready-made text, so the
 * number format is tested along with the layout. The tests share no state and can run in any
 * order.
 */
#include "front_end/help_screens.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/expected_screens.h"
#include "support/test_support.h"

namespace {

std::string help(int section, int detail, const char* input_name = "in.num",
                 const char* output_name = "out.num", double width = 0.01) {
  return capture_stdout(
      [&] { print_help(section, detail, input_name, output_name, width); });
}

TEST(PrintHelp, SelectorsCombineFreely) {
  const std::string table = parameter_table("in.num", "out.num", "0.010000");

  // The expected text is the section's part followed by the detail's part. The two are
  // independent: section 2 prints nothing, yet with kUsageDetail the usage still appears.
  struct {
    int section;
    int detail;
    std::string expected;
  } const cases[] = {
      {kBannerSection, kNoDetail, kBanner},
      {kParameterTableSection, kNoDetail, table},
      {kBannerSection, kUsageDetail, kBanner + kUsage},
      {kParameterTableSection, kExampleDetail, table + kExampleAndNotes},
      {kParameterTableSection, kUsageDetail, table + kUsage},
      {kBannerSection, kExampleDetail, kBanner + kExampleAndNotes},
      {2, kNoDetail, ""},  // unknown selectors print nothing
      {-1, 3, ""},
      {2, kUsageDetail, kUsage},
      {7, kExampleDetail, kExampleAndNotes},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.section << "," << c.detail);
    EXPECT_EQ(c.expected, help(c.section, c.detail));
  }
}

TEST(PrintHelp, FullScreenHasItsEighteenLines) {
  std::string screen = help(kBannerSection, kUsageDetail) +
                       help(kParameterTableSection, kExampleDetail);
  EXPECT_EQ(full_help("in.num", "out.num", "0.010000"), screen);
  // Counts line feeds, so a last line that lost its own would give 17.
  EXPECT_EQ(18, std::count(screen.begin(), screen.end(), '\n'));
}

TEST(PrintHelp, TableShowsSettingsUnchanged) {
  const std::string long_name(127, 'n');

  // The percent signs would come out changed if a name were used as a printf format. Infinity must
  // read Inf, where printf's %f writes inf.
  struct {
    const char* input_name;
    const char* output_name;
    double width;
    std::string expected;
  } const cases[] = {
      {"100%s.num", "%n%d", 0.5,
       parameter_table("100%s.num", "%n%d", "0.500000")},
      {long_name.c_str(), "", -0.5,
       parameter_table(long_name, "", "-0.500000")},
      {"a", "b", 0.0, parameter_table("a", "b", "0.000000")},
      {"a", "b", std::numeric_limits<double>::infinity(),
       parameter_table("a", "b", "Inf")},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.input_name << " " << c.output_name << " " << c.width);
    EXPECT_EQ(c.expected, help(kParameterTableSection, kNoDetail, c.input_name,
                               c.output_name, c.width));
  }
}

TEST(PrintHelp, ColumnsStartAtOneNineAndFortyTwo) {
  std::string table = help(kParameterTableSection, kNoDetail, "X", "Y", 1.0);
  for (const char* row : {"nazev", "fic", "foc", "dud"}) {
    // The line feed in the search ties the match to the start of a row.
    std::size_t start = table.find(std::string("\n") + row);
    ASSERT_NE(std::string::npos, start) << row;
    // Cuts out the row without its line feeds: with start at 10 and the next one at 60, 49
    // characters.
    std::string line =
        table.substr(start + 1, table.find('\n', start + 1) - start - 1);
    // Indexes count from zero, so column 9 is line[8]; the blank before it proves the text starts
    // no earlier.
    EXPECT_NE(' ', line[8]) << line;
    EXPECT_EQ(' ', line[7]) << line;
    EXPECT_NE(' ', line[41]) << line;
    EXPECT_EQ(' ', line[40]) << line;
  }
}

TEST(AuthorName, FillsAndReturnsTheBuffer) {
  char buffer[kAuthorNameCapacity];
  // Compares addresses: the returned pointer must be the caller's own buffer.
  EXPECT_EQ(buffer, author_name(buffer));
  EXPECT_STREQ("Tym vyvojaru programu velmarit", buffer);
}

}  // namespace
