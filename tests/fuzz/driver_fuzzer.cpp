// libFuzzer target: the option scanner and the driver on random argument
// vectors.  Each argument and the vector itself sit in blocks of exactly
// their size (the vector without the closing null), and the name settings
// in blocks of exactly their capacity, so that the sanitizer sees any read
// past the arguments or write past a buffer.  The outcome is checked
// against a plain model of the label rule: the settings, every message,
// and whether the run was started, with what.
//
// The input is the arguments separated by NUL bytes.  The process works in
// an empty directory of its own, so that no name can reach a file.

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "front_end/option_scanner.h"
#include "front_end/program_driver.h"
#include "front_end/typed_conversion.h"
#include "fuzz/console_capture.h"

namespace {

constexpr std::size_t kMostArguments = 24;

struct Settings {
  std::string input_name = "in.num";
  std::string output_name = "out.num";
  double width = 0.01;
};

struct Model {
  Settings settings;
  int status = 0;
  std::string messages;  // what the scan prints, in order
};

bool label(const std::string& token) {
  return token.size() >= 1 && token[0] == '-' &&
         (token.size() < 2 || token[1] < '0' || token[1] > '9');
}

// The label rule as the help screen states it, written without the
// scanner's loop.
Model model_scan(const std::vector<std::string>& tokens) {
  Model model;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    if (!label(tokens[i]))
      continue;
    if (i + 1 == tokens.size() || label(tokens[i + 1])) {
      model.messages += "Chyba: navesti nema argument\n";
      model.status = -1;
      continue;
    }
    const std::string& argument = tokens[i + 1];
    std::string* name = tokens[i] == "-fic"   ? &model.settings.input_name
                        : tokens[i] == "-foc" ? &model.settings.output_name
                                              : nullptr;
    if (name != nullptr) {
      if (argument.size() < kNameCapacity) {
        *name = argument;
      } else {
        model.messages +=
            "Chyba: jmeno souboru >" + argument + "< je delsi nez 127 znaku\n";
        model.status = -1;
      }
    } else if (tokens[i] == "-dud") {
      // The conversion has its own target; here only its verdict counts.
      double value = read_decimal_double(argument.c_str());
      model.settings.width = value;
      if (value == 0.0 && argument != "0") {
        model.messages += "Chyba: nespravny typ argumentu >" + argument +
                          "<, ocekavan typ double\n";
        model.status = -1;
      }
    }
  }
  return model;
}

char fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i]))
      return false;
  }
  return true;
}

bool one_file(const std::string& a, const std::string& b) {
  struct stat first {};

  struct stat second {};

  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::optional<Settings> started;

void record_run(const char* input_name, const char* output_name, double width) {
  started = Settings{input_name, output_name, width};
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "driver fuzzer: %s\n", what);
  std::abort();
}

bool same(const Settings& a, const Settings& b) {
  return a.input_name == b.input_name && a.output_name == b.output_name &&
         std::bit_cast<std::uint64_t>(a.width) ==
             std::bit_cast<std::uint64_t>(b.width);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char directory[] = "/tmp/velmarit-driver-fuzz-XXXXXX";
  if (::mkdtemp(directory) == nullptr || ::chdir(directory) != 0)
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::vector<std::string> tokens = {"velmarit"};
  std::string current;
  for (std::size_t i = 0; i < size && tokens.size() < kMostArguments; ++i) {
    if (data[i] == 0) {
      tokens.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0 && tokens.size() < kMostArguments)
    tokens.push_back(current);

  // Exactly sized blocks: no closing null after the last argument.
  std::vector<std::unique_ptr<char[]>> blocks;
  auto argv = std::make_unique<char*[]>(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    blocks.push_back(std::make_unique<char[]>(tokens[i].size() + 1));
    std::memcpy(blocks.back().get(), tokens[i].c_str(), tokens[i].size() + 1);
    argv[i] = blocks.back().get();
  }
  const int argc = static_cast<int>(tokens.size());
  const Model model = model_scan(tokens);

  // The scanner alone, into buffers of exactly their capacity.
  auto input_name = std::make_unique<char[]>(kNameCapacity);
  auto output_name = std::make_unique<char[]>(kNameCapacity);
  std::strcpy(input_name.get(), "in.num");
  std::strcpy(output_name.get(), "out.num");
  double width = 0.01;
  int status = 0;
  std::string said = captured_stdout([&] {
    status = parse_arguments(argc, argv.get(), input_name.get(),
                             output_name.get(), &width);
  });
  if (status != model.status)
    fail("scan status");
  if (said != model.messages)
    fail("scan messages");
  if (!same(Settings{input_name.get(), output_name.get(), width},
            model.settings))
    fail("scanned settings");

  // The driver: the run starts exactly when the model accepts.
  started.reset();
  said = captured_stdout([&] { drive_program(argc, argv.get(), record_run); });
  const Settings& s = model.settings;
  bool accepted = argc > 1 && model.status == 0 && !(s.width < 0.0) &&
                  !equal_ignoring_case(s.input_name, s.output_name) &&
                  !one_file(s.input_name, s.output_name);
  const std::string refusal = "Chyba: spatne argumenty\n\n";
  bool refused =
      said.size() >= refusal.size() &&
      said.compare(said.size() - refusal.size(), refusal.size(), refusal) == 0;
  if (accepted != started.has_value())
    fail("run started or not");
  if (accepted && !same(*started, s))
    fail("run started with other settings");
  if (argc > 1 && accepted == refused)
    fail("refusal printed or not");
  if (model.status != 0 &&
      said.compare(0, model.messages.size() + 1, model.messages + "\n") != 0)
    fail("scanner messages before the help screens");
  // Every screen but the bare help shows the names as they were scanned.
  if (argc > 1 && (said.find("jmeno vstupniho souboru          " +
                             s.input_name + "\n") == std::string::npos ||
                   said.find("jmeno vystupniho souboru         " +
                             s.output_name + "\n") == std::string::npos))
    fail("parameter table without the scanned names");
  return 0;
}
