#include "front_end/name_comparison.h"

#include <gtest/gtest.h>

namespace {

TEST(NamesEqualIgnoringCase, FoldsOnlyAsciiLetters) {
  struct {
    const char* first;
    const char* second;
    bool equal;
  } const cases[] = {
      {"DATA.NUM", "data.num", true},
      {"data.num", "./data.num", false},  // no path resolution
      {"a/b", "a\\b", false},             // no folding of separators
      {"a.num", "a.num ", false},         // no trimming
      {"a.num", "a.nu", false},           // the terminator counts
      {"", "", true},
      {"\xc4"
       "x",
       "\xe4"
       "x",
       false},  // bytes above 127 stand for themselves
      {"@[`{", "@[`{", true},
      {"@", "`", false},  // neighbours of the letters do not fold
      {"[", "{", false},
      {"ZzAa", "zZaA", true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " vs " + c.second);
    EXPECT_EQ(c.equal, names_equal_ignoring_case(c.first, c.second));
    EXPECT_EQ(c.equal, names_equal_ignoring_case(c.second, c.first));
  }
}

}  // namespace
