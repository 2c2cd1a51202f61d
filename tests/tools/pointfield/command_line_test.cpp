// The conventions every pointfield command keeps on its command line, and
// that its help, its man page and its bash completion agree on its options.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// The build must define both macros: this one names the program the tests start as a child
// process, judging it by exit status and output, and the next the tree that holds the man page and
// the completion script.
const std::string kPointfield = POINTFIELD_BINARY;
const std::filesystem::path kSource = VELMARIT_SOURCE_DIR;
// The help test and the agreement test both loop over this list, so a command added here also
// needs at least two long options in its help and an example in the man page.
const char* const kCommands[] = {"pack", "dump", "info", "bin", "thin", "plot"};

// A file that cannot be opened gives an empty string, not an error, so a wrong path shows up as
// failed searches in the caller.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t entries_in(const ScratchDirectory& scratch) {
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path)) {
    (void)entry;
    ++entries;
  }
  return entries;
}

// Every command answers --help (also after other words, and -h) with its
// usage on standard output, and opens no file for it.
TEST(CommandLine, EveryCommandAnswersHelp) {
  for (const char* command : kCommands) {
    // The third form names x.num, which is never written to the scratch directory, so a command
    // that opened its input before looking for --help would fail here.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{command, "--help"},
          std::vector<std::string>{command, "-h"},
          std::vector<std::string>{command, "x.num", "--help"}}) {
      SCOPED_TRACE(words.back() + " " + command);
      ScratchDirectory scratch;
      ProgramRun run = run_program(kPointfield, words, scratch.path);
      EXPECT_EQ(0, run.exit_status) << run.stderr_text;
      // Position 0 demands that the usage line comes first, not merely that it appears somewhere.
      EXPECT_EQ(0u, run.stdout_text.find(std::string("usage: pointfield ") +
                                         command));
      EXPECT_EQ("", run.stderr_text);
      EXPECT_EQ(0u, entries_in(scratch));
    }
  }
}

// A refused option is named as the user wrote it, also when it is a
// letter inside a cluster or follows a long option.
TEST(CommandLine, ARefusedOptionIsNamedAsWritten) {
  // A single dash starts a cluster of letters: -odd.num stops at its first letter and is reported
  // as '-o', while -Hx gets past H and is reported as '-x'. A long option is quoted whole, with
  // any =value. The last three rows end where a value should follow and expect the same message.
  struct {
    std::vector<std::string> arguments;
    const char* named;
  } const cases[] = {
      {{"dump", "-odd.num"}, "'-o'"},
      {{"dump", "--header", "-odd.num"}, "'-o'"},
      {{"pack", "-Hx", "a", "b"}, "'-x'"},
      {{"dump", "-x"}, "'-x'"},
      {{"dump", "--frob", "a.num"}, "'--frob'"},
      {{"dump", "--header=1", "a.num"}, "'--header=1'"},
      {{"dump", "a.num", "-f"}, "'-f'"},
      {{"dump", "a.num", "--format"}, "'--format'"},
      {{"bin", "a.num", "--origin"}, "'--origin'"},
  };

  ScratchDirectory scratch;
  for (const auto& c : cases) {
    testing::Message row;
    for (const std::string& argument : c.arguments)
      row << argument << " ";
    SCOPED_TRACE(row);
    ProgramRun run = run_program(kPointfield, c.arguments, scratch.path);
    EXPECT_EQ(2, run.exit_status);
    EXPECT_NE(std::string::npos,
              run.stderr_text.find(
                  std::string("unknown option or missing argument ") + c.named +
                  "\n"))
        << run.stderr_text;
  }
}

TEST(CommandLine, DoubleDashEndsTheOptions) {
  ScratchDirectory scratch;
  write_points(scratch.path / "-odd.num", {{1, 2}});

  // The output is matched as a prefix, so the bin row checks just the first line, while the dump
  // row pins the point written above.
  struct {
    std::vector<std::string> arguments;
    int status;
    const char* output;
  } const cases[] = {
      {{"dump", "--", "-odd.num"}, 0, "1 2\n"},
      {{"info", "--", "-odd.num"}, 0, "points: 1\n"},
      {{"bin", "-w", "1", "-s", "count", "--", "-odd.num"}, 0, "count\n"},
      {{"dump", "-odd.num"}, 2, ""},  // read as options
      {{"dump", "--bogus", "x"}, 2, ""},
      {{"info", "-w"}, 2, ""},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    ProgramRun run = run_program(kPointfield, c.arguments, scratch.path);
    EXPECT_EQ(c.status, run.exit_status) << run.stderr_text;
    EXPECT_EQ(0u, run.stdout_text.find(c.output)) << run.stdout_text;
    if (c.status == 2) {
      EXPECT_NE(std::string::npos, run.stderr_text.find("--help"));
    }
  }
}

// The long options a command's help lists.
std::set<std::string> options_in_help(const char* command) {
  ScratchDirectory scratch;
  std::string help =
      run_program(kPointfield, {command, "--help"}, scratch.path).stdout_text;
  std::set<std::string> options;
  // The option is the second group; the first takes the separator before it, so two dashes inside
  // a word do not count. The name stops at the first character that is neither a lowercase letter
  // nor a dash, so --format=csv would give --format.
  std::regex option("(^|[ ,])(--[a-z][a-z-]*)");
  // The iterator refers to both the text and the pattern without copying them, which is why each
  // is a named local that outlives the loop.
  for (std::sregex_iterator it(help.begin(), help.end(), option), end;
       it != end; ++it)
    options.insert((*it)[2]);
  return options;
}

TEST(CommandLine, HelpManPageAndCompletionNameTheSameOptions) {
  std::string page = read_text(kSource / "man/pointfield.1");
  std::string completion =
      read_text(kSource / "packaging/pointfield.bash-completion");
  // The man page writes a minus in an option as \-.
  std::string plain_page = std::regex_replace(page, std::regex("\\\\-"), "-");
  for (const char* command : kCommands) {
    std::set<std::string> options = options_in_help(command);
    // Without a minimum, help that yielded no options would skip the loop below and pass.
    EXPECT_GE(options.size(), 2u) << command;
    for (const std::string& option : options) {
      SCOPED_TRACE(std::string(command) + " " + option);
      EXPECT_NE(std::string::npos, plain_page.find(option));
      // The trailing space keeps an option from matching as the start of a longer one, as --keep
      // would in --keep-last; the script must therefore put a space after every option, even the
      // last in a list.
      EXPECT_NE(std::string::npos, completion.find(option + " ")) << completion;
    }
  }
  // Each command has its example in the man page.
  for (const char* command : kCommands)
    EXPECT_NE(std::string::npos,
              plain_page.find(std::string(".B \"pointfield ") + command))
        << command;
}

// Runs the completion function in a fresh bash as if the cursor were on the last word:
// {"pointfield", "b"} becomes COMP_WORDS=('pointfield' 'b' ) with COMP_CWORD=1. The list must not
// be empty, or the index wraps round, and no word may contain a single quote. Bash hands the
// argument after the script to it as $0, the file to source.
std::string complete(const std::vector<std::string>& words) {
  std::string script = "source \"$0\"; COMP_WORDS=(";
  for (const std::string& word : words)
    script += "'" + word + "' ";
  script += "); COMP_CWORD=" + std::to_string(words.size() - 1) +
            "; _pointfield; printf '%s\\n' \"${COMPREPLY[@]}\"";
  ScratchDirectory scratch;
  return run_program(
             "/bin/bash",
             {"-c", script,
              (kSource / "packaging/pointfield.bash-completion").string()},
             scratch.path)
      .stdout_text;
}

TEST(CommandLine, BashCompletesCommandsOptionsAndValues) {
  struct {
    std::vector<std::string> words;
    const char* expected;
  } const cases[] = {
      {{"pointfield", "b"}, "bin\n"},
      {{"pointfield", "bin", "--kee"}, "--keep-last\n"},
      {{"pointfield", "bin", "-f", ""}, "csv\ntsv\nnum\n"},
      {{"pointfield", "bin", "-s", "count,me"}, "count,mean\ncount,median\n"},
      {{"pointfield", "dump", "--format", "t"}, "txt\ntsv\n"},
      {{"pointfield", "plot", "--legend", "o"}, "outside\noff\n"},
      {{"pointfield", "pack", "--c"}, "--columns\n"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    // The whole reply is compared, so an extra candidate or a different order fails too; for
    // count,me each candidate must repeat the count, already typed.
    EXPECT_EQ(c.expected, complete(c.words));
  }
}

}  // namespace
