/*
 * Runs parse_arguments and is_switch on chosen words and checks the settings, the printed messages
 * and the result. A table line goes through split into scan, which puts the program's name in
 * front, starts from fresh defaults and returns everything in a Scan. No case therefore depends on
 * the one before it.
 */
#include "front_end/option_scanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

constexpr const char* kNoArgument = "Chyba: navesti nema argument\n";

std::string not_a_double(const std::string& text) {
  return "Chyba: nespravny typ argumentu >" + text + "<, ocekavan typ double\n";
}

struct Scan {
  std::string said;
  std::string input_name;
  std::string output_name;
  double width;
  int result;
};

// Scans |tokens| (the words after the program's name) from the defaults.
Scan scan(const std::vector<std::string>& tokens) {
  std::vector<std::string> words = {"velmarit"};
  words.insert(words.end(), tokens.begin(), tokens.end());
  std::vector<char*> argv;
  // The pointers are taken only once words is complete, since a later insertion could move the
  // strings and leave argv dangling.
  for (std::string& word : words)
    argv.push_back(word.data());
  // No entry past argc is ever read: the vector ends without a null.
  char input_name[kNameCapacity] = "in.num";
  char output_name[kNameCapacity] = "out.num";
  double width = 0.01;
  int result = 0;
  std::string said = capture_stdout([&] {
    result = parse_arguments(static_cast<int>(argv.size()), argv.data(),
                             input_name, output_name, &width);
  });
  return {said, input_name, output_name, width, result};
}

// Splits at white space, so a table line cannot hold an empty argument or one with a blank; such
// cases call scan directly.
std::vector<std::string> split(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> tokens;
  for (std::string token; in >> token;)
    tokens.push_back(token);
  return tokens;
}

// The settings are those left after the scan, also when it fails: a refused -dud leaves 0, while a
// -dud without an argument leaves 0.01.
struct ScanCase {
  const char* tokens;
  std::string said;
  const char* input_name;
  const char* output_name;
  double width;
  int result;
};

// "-dud -.5" gives two messages: '.' is no digit, so -.5 is itself a label, first leaving -dud
// without an argument and then lacking its own. An error stays in the result: "-dud abc -dud 0.5"
// ends with width 0.5 and still returns -1.
const ScanCase kScanCases[] = {
    {"-fic a.txt -dud 0.01", "", "a.txt", "out.num", 0.01, 0},
    {"-foc b.num -fic a.num", "", "a.num", "b.num", 0.01, 0},
    {"-fic a -fic b", "", "b", "out.num", 0.01, 0},   // the last one decides
    {"-dud -0.5", "", "in.num", "out.num", -0.5, 0},  // '-' digit: a value
    {"-dud -.5", std::string(kNoArgument) + kNoArgument, "in.num", "out.num",
     0.01, -1},
    {"-fic", kNoArgument, "in.num", "out.num", 0.01, -1},
    {"-fic -foc b.num", kNoArgument, "in.num", "b.num", 0.01, -1},
    {"-fic -dud 0.5", kNoArgument, "in.num", "out.num", 0.5, -1},
    {"-fic -data.num", std::string(kNoArgument) + kNoArgument, "in.num",
     "out.num", 0.01, -1},
    {"-FIC a.txt", "", "in.num", "out.num", 0.01, 0},  // case-sensitive
    {"-fics a.txt -fi b -fic=c d", "", "in.num", "out.num", 0.01, 0},
    {"-xyz 5", "", "in.num", "out.num", 0.01, 0},
    {"-xyz", kNoArgument, "in.num", "out.num", 0.01, -1},
    {"-", kNoArgument, "in.num", "out.num", 0.01, -1},
    {"abc -dud 0.5 0.7", "", "in.num", "out.num", 0.5, 0},
    {"-5", "", "in.num", "out.num", 0.01, 0},
    {"-dud abc", not_a_double("abc"), "in.num", "out.num", 0, -1},
    {"-dud abc -dud 0.5", not_a_double("abc"), "in.num", "out.num", 0.5, -1},
    {"-dud 0.5 -dud 0,01", not_a_double("0,01"), "in.num", "out.num", 0, -1},
    {"-dud 0", "", "in.num", "out.num", 0, 0},
    {"-dud 0.0", not_a_double("0.0"), "in.num", "out.num", 0, -1},
    {"-dud x -fic -foc o", not_a_double("x") + kNoArgument, "in.num", "o", 0,
     -1},  // every fault is reported
    {"", "", "in.num", "out.num", 0.01, 0},
};

TEST(ParseArguments, Cases) {
  for (const ScanCase& c : kScanCases) {
    SCOPED_TRACE(c.tokens);
    Scan got = scan(split(c.tokens));
    EXPECT_EQ(c.said, got.said);
    EXPECT_EQ(c.input_name, got.input_name);
    EXPECT_EQ(c.output_name, got.output_name);
    // Comparing bits tells 0 from -0.0, which == takes as equal.
    EXPECT_EQ(bits_of(c.width), bits_of(got.width));
    EXPECT_EQ(c.result, got.result);
  }
}

TEST(ParseArguments, EmptyNameIsAValue) {
  Scan got = scan({"-fic", ""});
  EXPECT_EQ("", got.said);
  EXPECT_EQ("", got.input_name);
  EXPECT_EQ(0, got.result);
}

TEST(ParseArguments, NamesUpToTheBufferAreTakenLongerOnesRefused) {
  // The capacity includes the closing null, so 127 characters fit and the 128 of the -foc name are
  // refused.
  std::string fits(kNameCapacity - 1, 'a');
  Scan got = scan({"-fic", fits, "-foc", fits + "b"});
  EXPECT_EQ(fits, got.input_name);
  EXPECT_EQ("out.num", got.output_name);  // left as it was
  EXPECT_EQ("Chyba: jmeno souboru >" + fits + "b< je delsi nez 127 znaku\n",
            got.said);
  EXPECT_EQ(-1, got.result);

  // A refused name does not stop the scan: the -foc after it still takes effect.
  Scan huge = scan({"-fic", std::string(100000, 'x'), "-foc", "o"});
  EXPECT_EQ("in.num", huge.input_name);
  EXPECT_EQ("o", huge.output_name);
  EXPECT_EQ(-1, huge.result);
}

TEST(IsSwitch, SecondByteMinusZeroAsUnsignedByte) {
  // A token starting with '-' is a label when the difference exceeds 9. '5' gives 5, a value; ':'
  // gives 10; '/' wraps from -1 to 255; the null after a lone '-' gives 208.
  struct {
    const char* token;
    int label;
  } const cases[] = {
      {"-fic", 1},  {"-x", 1},    {"-.5", 1}, {"-", 1},  {"-data.num", 1},
      {"-5", 0},    {"-0.01", 0}, {"-9", 0},  {"-/", 1},  // '/' is '0' - 1
      {"-:", 1},    {"abc", 0},   {"0.5", 0}, {"", 0},   {"\xff", 0},
      {"-\xb0", 1},  // a high byte never counts as a digit
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(c.label, is_switch(c.token));
  }
}

}  // namespace
