// pointfield plot: fields drawn through gnuplot.  gnuplot reads a script,
// and a script can run commands, so nothing the user gave reaches it as
// script text: names and labels go in as double-quoted strings in which
// every byte but letters, digits and a few safe signs is an octal escape,
// relative file names get a leading ./ (gnuplot reads "<cmd" and "|cmd"
// as commands, and "-", "+" and "" as special files), numbers are written
// from their parsed values, and any name or label holding a control
// character is refused before gnuplot starts.
//
// gnuplot never opens the user's output: it reads its script from a
// scratch file and writes the picture to a pipe, whose bytes go to the
// output as every command's do (replaced only once complete, written
// through to a device, checked at every write), so that a failing gnuplot
// leaves the old picture and an interrupted one is killed.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "coordinate_text.h"
#include "message_text.h"
#include "output_target.h"
#include "platform/file_services.h"
#include "platform/interrupt_cleanup.h"
#include "platform/temporary_files.h"
#include "point_field/point_field.h"
#include "pointfield_commands.h"

extern char** environ;

namespace {

constexpr const char* kPlotHelp =
    "usage: pointfield plot [options] FIELD...\n"
    "\n"
    "Draws point fields through gnuplot into a PNG, or an SVG for a name\n"
    "ending in .svg: by default the first field as points and the others\n"
    "(thinned fields) as lines with markers, with a legend of file names and\n"
    "point counts outside the data.\n"
    "\n"
    "  -o, --output FILE       the picture (default plot.png; - is standard\n"
    "                          output, a PNG)\n"
    "  -s, --size WxH          its size in pixels (default 1000x600)\n"
    "      --title TEXT        a title above the plot\n"
    "      --xlabel TEXT       the X axis label (default X)\n"
    "      --ylabel TEXT       the Y axis label (default Y)\n"
    "      --xrange MIN:MAX    the X range; either end may be left empty\n"
    "      --yrange MIN:MAX    the Y range; either end may be left empty\n"
    "      --legend WHERE      outside, above the data (default), inside\n"
    "                          it at the top left, or off\n"
    "      --style LIST        points, lines or linespoints for each field\n"
    "                          in order, e.g. points,lines\n"
    "      --series-title TEXT the legend entry of the next field instead of\n"
    "                          its name (give it once a field, in order)\n"
    "  -h, --help              show this help\n"
    "\n"
    "Names and texts with control characters are refused.  gnuplot comes\n"
    "with apt-get install gnuplot-nox.\n";

enum PlotOption {
  kTitleOption = 256,
  kXLabelOption,
  kYLabelOption,
  kXRangeOption,
  kYRangeOption,
  kLegendOption,
  kStyleOption,
  kSeriesTitleOption,
};

struct PlotSettings {
  std::string output = "plot.png";
  int width = 1000;
  int height = 600;
  std::string title;
  std::string xlabel = "X";
  std::string ylabel = "Y";
  std::string xrange;  // "[low:high]" built from parsed numbers, or empty
  std::string yrange;
  std::string legend = "outside";
  std::vector<std::string> styles;
  std::vector<std::string> series_titles;
  std::vector<std::string> fields;
};

bool has_control_character(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      return true;
  }
  return false;
}

// A gnuplot double-quoted string that holds |text| and can hold nothing
// else: no quote, backslash, backquote or @ of the text ever appears in
// the script as itself.
std::string script_string(std::string_view text) {
  std::string result = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                 (byte >= '0' && byte <= '9') || byte == ' ' || byte == '.' ||
                 byte == '_' || byte == '-' || byte == '/' || byte == ',' ||
                 byte == '(' || byte == ')';
    if (plain) {
      result += c;
    } else {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", byte);
      result += octal;
    }
  }
  return result + "\"";
}

// A file name as gnuplot must see it to open that very file.
std::string script_file_name(const std::string& name) {
  return script_string(name.front() == '/' ? name : "./" + name);
}

// "MIN:MAX" with either end empty, to gnuplot's "[MIN:MAX]".
bool read_range(const char* option, const char* text, std::string* range) {
  std::string_view whole = text;
  std::size_t colon = whole.find(':');
  if (colon == std::string_view::npos)
    return usage_error("plot", std::string(option) + " takes MIN:MAX"), false;
  std::string result = "[";
  std::string_view ends[] = {whole.substr(0, colon), whole.substr(colon + 1)};
  for (int i = 0; i < 2; ++i) {
    if (i == 1)
      result += ':';
    if (ends[i].empty())
      continue;
    double value = 0;
    if (!parse_coordinate(ends[i], &value) || !std::isfinite(value)) {
      usage_error("plot", std::string(option) + " takes finite numbers, not " +
                              quoted_prefix(ends[i]));
      return false;
    }
    result += format_coordinate(value);
  }
  *range = result + "]";
  return true;
}

bool gnuplot_installed() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string directory(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    std::string candidate = (directory.empty() ? "." : directory) + "/gnuplot";
    if (::access(candidate.c_str(), X_OK) == 0)
      return true;
  }
  return false;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() &&
         text.substr(text.size() - end.size()) == end;
}

// The script on gnuplot's standard input, from a file rather than a pipe, so
// that gnuplot can never wait to be read while pointfield waits to write.
int script_for_gnuplot(const std::string& script) {
  UniqueDescriptor file(open_scratch_file());
  if (!file.valid() || !write_fully(file.get(), script.data(), script.size()) ||
      ::lseek(file.get(), 0, SEEK_SET) != 0) {
    std::fprintf(stderr, "pointfield: a temporary file for gnuplot: %s\n",
                 std::strerror(errno));
    return -1;
  }
  return file.release();
}

// Starts gnuplot reading |script| and writing to |picture|, with the signal
// mask the program was started with.  The child, or -1 after saying why.
pid_t start_gnuplot(int script, int picture) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, script, 0);
  posix_spawn_file_actions_adddup2(&actions, picture, 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t mask = signal_mask_before_watching();
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  char program[] = "gnuplot";
  char* argv[] = {program, nullptr};
  pid_t child = -1;
  int spawned = 0;
  {
    // Registered as it starts: an interrupt never finds it unknown.
    InterruptsDeferred deferred;
    spawned =
        posix_spawnp(&child, "gnuplot", &actions, &attributes, argv, environ);
    if (spawned == 0)
      remember_child(child);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "pointfield: gnuplot cannot be started: %s\n",
                 std::strerror(spawned));
    return -1;
  }
  return child;
}

// Waits for |child| to end and gives its status.  It is forgotten by the
// clean-up while it is still there to be reaped, so that the clean-up can
// never kill another process that was given its number.
int end_of(pid_t child) {
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) !=
             0 &&
         errno == EINTR) {
  }
  forget_child(child);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Runs gnuplot on |script| and gives every byte of the picture it draws to
// |target|.  False after saying why: gnuplot failed or drew nothing, or the
// target did not take the bytes.
bool draw_through_gnuplot(const std::string& script, const std::string& shown,
                          OutputTarget* target) {
  UniqueDescriptor script_file(script_for_gnuplot(script));
  if (!script_file.valid())
    return false;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    std::perror("pointfield: a pipe for gnuplot's picture");
    return false;
  }
  UniqueDescriptor picture(ends[0]);
  UniqueDescriptor picture_input(ends[1]);
  pid_t child = start_gnuplot(script_file.get(), picture_input.get());
  // Only gnuplot may hold the writing end: the picture ends when it does.
  picture_input.close();
  script_file.close();
  if (child < 0)
    return false;
  std::vector<char> chunk(std::size_t{1} << 16);
  bool taken = true;
  bool drawn = false;
  for (;;) {
    long got = read_some(picture.get(), chunk.data(), chunk.size());
    if (got < 0) {
      std::fprintf(stderr, "pointfield: gnuplot's picture: %s\n",
                   std::strerror(errno));
      taken = false;
    }
    if (got <= 0)
      break;
    drawn = true;
    if (!target->write(chunk.data(), static_cast<std::size_t>(got))) {
      taken = false;
      break;
    }
  }
  // A gnuplot whose picture is no longer read would wait for ever.
  if (!taken)
    ::kill(child, SIGKILL);
  picture.close();
  int status = end_of(child);
  if (!taken)
    return false;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !drawn) {
    std::fprintf(stderr, "pointfield: gnuplot could not draw %s\n",
                 shown.c_str());
    return false;
  }
  return true;
}

int read_settings(int argc, char** argv, PlotSettings* settings) {
  static const option kOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"size", required_argument, nullptr, 's'},
      {"title", required_argument, nullptr, kTitleOption},
      {"xlabel", required_argument, nullptr, kXLabelOption},
      {"ylabel", required_argument, nullptr, kYLabelOption},
      {"xrange", required_argument, nullptr, kXRangeOption},
      {"yrange", required_argument, nullptr, kYRangeOption},
      {"legend", required_argument, nullptr, kLegendOption},
      {"style", required_argument, nullptr, kStyleOption},
      {"series-title", required_argument, nullptr, kSeriesTitleOption},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  std::vector<std::string> texts;  // every text that enters the script
  start_options();
  for (int option;
       (option = getopt_long(argc, argv, ":o:s:h", kOptions, nullptr)) != -1;) {
    switch (option) {
      case 'o':
        settings->output = optarg;
        break;
      case 's': {
        char end = 0;
        if (std::sscanf(optarg, "%dx%d%c", &settings->width, &settings->height,
                        &end) != 2 ||
            settings->width < 16 || settings->height < 16 ||
            settings->width > 20000 || settings->height > 20000)
          return usage_error("plot",
                             "--size is WIDTHxHEIGHT, 16 to 20000 each");
        break;
      }
      case kTitleOption:
        settings->title = optarg;
        break;
      case kXLabelOption:
        settings->xlabel = optarg;
        break;
      case kYLabelOption:
        settings->ylabel = optarg;
        break;
      case kXRangeOption:
        if (!read_range("--xrange", optarg, &settings->xrange))
          return kUsageStatus;
        break;
      case kYRangeOption:
        if (!read_range("--yrange", optarg, &settings->yrange))
          return kUsageStatus;
        break;
      case kLegendOption:
        settings->legend = optarg;
        if (settings->legend != "outside" && settings->legend != "inside" &&
            settings->legend != "off")
          return usage_error("plot", "--legend is outside, inside or off");
        break;
      case kStyleOption: {
        std::string_view list = optarg;
        settings->styles.clear();
        for (;;) {
          std::size_t comma = list.find(',');
          std::string style(list.substr(0, comma));
          if (style != "points" && style != "lines" && style != "linespoints")
            return usage_error("plot",
                               "--style takes points, lines or "
                               "linespoints for each field");
          settings->styles.push_back(style);
          if (comma == std::string_view::npos)
            break;
          list.remove_prefix(comma + 1);
        }
        break;
      }
      case kSeriesTitleOption:
        settings->series_titles.emplace_back(optarg);
        break;
      case 'h':
        std::fputs(kPlotHelp, stdout);
        return 0;
      default:
        return option_error("plot", argv);
    }
  }
  for (int i = optind; i < argc; ++i)
    settings->fields.emplace_back(argv[i]);
  if (settings->fields.empty())
    return usage_error("plot", "plot takes at least one FIELD");
  if (settings->output.empty())
    return usage_error("plot", "--output needs a name");
  texts = settings->fields;
  texts.insert(texts.end(), settings->series_titles.begin(),
               settings->series_titles.end());
  texts.insert(texts.end(), {settings->output, settings->title,
                             settings->xlabel, settings->ylabel});
  for (const std::string& text : texts)
    if (has_control_character(text))
      return usage_error("plot",
                         "names and texts may not hold control "
                         "characters: " +
                             quoted_prefix(text));
  for (const std::string& field : settings->fields)
    if (output_is_input("plot", field.c_str(), settings->output.c_str()))
      return kUsageStatus;
  return -1;
}

const char* style_clause(const std::string& style) {
  if (style == "points")
    return "with points pt 7 ps 0.4";
  if (style == "lines")
    return "with lines lw 1.5";
  return "with linespoints pt 7 ps 0.7 lw 1.5";
}

std::string legend_commands(const std::string& legend) {
  if (legend == "off")
    return "unset key\n";
  if (legend == "inside")
    return "set key top left box opaque\n";
  return "set key outside top center horizontal box\n";
}

}  // namespace

int plot_main(int argc, char** argv) {
  PlotSettings settings;
  if (int status = read_settings(argc, argv, &settings); status != -1)
    return status;
  if (!gnuplot_installed()) {
    std::fprintf(stderr,
                 "pointfield: plot draws through gnuplot, which is not "
                 "installed; on Debian: apt-get install gnuplot-nox\n");
    return 1;
  }
  std::string plots;
  int series = 0;
  for (std::size_t i = 0; i < settings.fields.size(); ++i) {
    const std::string& name = settings.fields[i];

    struct stat status {};

    if (::stat(name.c_str(), &status) != 0) {
      std::fprintf(stderr, "pointfield: %s: %s\n", name.c_str(),
                   std::strerror(errno));
      return 1;
    }
    long long points = static_cast<long long>(status.st_size) / kRecordBytes;
    if (points == 0) {
      std::fprintf(stderr, "pointfield: %s: no points, not drawn\n",
                   name.c_str());
      continue;
    }
    std::string style = i < settings.styles.size() ? settings.styles[i]
                        : i == 0                   ? "points"
                                                   : "linespoints";
    std::string title = i < settings.series_titles.size()
                            ? settings.series_titles[i]
                            : name + " (" + std::to_string(points) + " points)";
    plots += (series == 0 ? "plot " : ", \\\n     ") + script_file_name(name) +
             " binary format='%2double' endian=little using 1:2 " +
             style_clause(style) + " title " + script_string(title);
    ++series;
  }
  if (series == 0) {
    std::fprintf(stderr, "pointfield: nothing to draw\n");
    return 1;
  }
  std::string terminal =
      ends_with(settings.output, ".svg") ? "svg" : "pngcairo";
  std::string script =
      "set terminal " + terminal + " size " + std::to_string(settings.width) +
      "," + std::to_string(settings.height) +
      "\nset termoption noenhanced\nset output\n" +
      (settings.title.empty()
           ? ""
           : "set title " + script_string(settings.title) + "\n") +
      "set xlabel " + script_string(settings.xlabel) + "\nset ylabel " +
      script_string(settings.ylabel) + "\nset grid\n" +
      (settings.xrange.empty() ? "" : "set xrange " + settings.xrange + "\n") +
      (settings.yrange.empty() ? "" : "set yrange " + settings.yrange + "\n") +
      legend_commands(settings.legend) + plots + "\nset output\n";
  // Opened before gnuplot starts, so that an output that cannot be had
  // (a FIFO nobody reads, a directory) is refused at once.
  OutputTarget target;
  if (!target.open(settings.output.c_str(), /*hold_until_done=*/true))
    return 1;
  bool to_standard_output = settings.output == "-";
  std::string shown = to_standard_output ? "standard output" : settings.output;
  if (!draw_through_gnuplot(script, shown, &target) || !target.finish())
    return 1;
  if (to_standard_output)
    std::fprintf(stderr, "pointfield: %s: %d series\n", shown.c_str(), series);
  else
    std::printf("%s: %d series\n", shown.c_str(), series);
  return 0;
}
