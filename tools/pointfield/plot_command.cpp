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
#include "picture_format.h"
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
    "Draws point fields through gnuplot into a PNG, SVG, PDF or EPS picture,\n"
    "as the output's name ends (.png, .svg, .pdf, .eps): by default the first\n"
    "field as points (as dots beyond a million points) and the others\n"
    "(thinned fields) as lines with markers, with a legend of file names and\n"
    "point counts below the data.\n"
    "\n"
    "  -o, --output FILE       the picture (default plot.png; - is standard\n"
    "                          output, a PNG unless --format says otherwise)\n"
    "  -f, --format FORMAT     png, svg, pdf or eps, whatever the name's end\n"
    "  -s, --size WxH          its size: pixels (default 1000x600), or for\n"
    "                          svg, pdf and eps also cm or in (16cmx10cm);\n"
    "                          these read pixels at 96 an inch\n"
    "      --font NAME         the font of every text (e.g. \"DejaVu Sans\")\n"
    "      --font-size PT      its size in points\n"
    "      --line-width W      the width of lines (default 1.5)\n"
    "      --point-size S      the size of markers (default 0.4, 0.7 with\n"
    "                          lines)\n"
    "      --colors LIST       a colour for each field in order: #RRGGBB or\n"
    "                          a gnuplot name (dark-green), e.g. "
    "black,#c00000\n"
    "      --title TEXT        a title above the plot\n"
    "      --xlabel TEXT       the X axis label (default X)\n"
    "      --ylabel TEXT       the Y axis label (default Y)\n"
    "      --xrange MIN:MAX    the X range; either end may be left empty\n"
    "      --yrange MIN:MAX    the Y range; either end may be left empty\n"
    "      --legend WHERE      outside, below the X axis label (default),\n"
    "                          inside the data at the top left, or off\n"
    "      --style LIST        points, dots, lines or linespoints for each\n"
    "                          field in order, e.g. dots,lines\n"
    "      --series-title TEXT the legend entry of the next field instead of\n"
    "                          its name (give it once a field, in order)\n"
    "  -h, --help              show this help\n"
    "\n"
    "Names and texts with control characters are refused, and font names\n"
    "and colours with anything but letters, digits, blanks and - _ . + (#\n"
    "for colours).  A PNG with dots is drawn by gnuplot's libgd terminal,\n"
    "which is ten times as fast on millions of points as cairo.  gnuplot\n"
    "comes with apt-get install gnuplot-nox.\n";

enum PlotOption {
  kTitleOption = 256,
  kXLabelOption,
  kYLabelOption,
  kXRangeOption,
  kYRangeOption,
  kLegendOption,
  kStyleOption,
  kSeriesTitleOption,
  kFontOption,
  kFontSizeOption,
  kLineWidthOption,
  kPointSizeOption,
  kColorsOption,
};

// Fields of more points than this are drawn as dots unless a style is
// given: markers of that many points overlap into one blot anyway, and
// take cairo minutes to stroke.
constexpr long long kMostPointsAsMarkers = 1000000;

struct PlotSettings {
  std::string output = "plot.png";
  std::string format_name;  // --format, or empty to follow the name
  PictureFormat format = PictureFormat::kPng;
  PictureSize size;
  std::string font;
  double font_size = 0;
  double line_width = 1.5;
  double point_size = 0;  // 0: each style's own
  std::vector<std::string> colors;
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
                          const char* terminal, OutputTarget* target) {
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
  if (WIFEXITED(status) && WEXITSTATUS(status) == kMissingTerminalStatus &&
      !drawn) {
    std::fprintf(stderr,
                 "pointfield: the installed gnuplot has no %s terminal, "
                 "which draws %s; Debian's gnuplot-nox has it\n",
                 terminal, shown.c_str());
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !drawn) {
    std::fprintf(stderr, "pointfield: gnuplot could not draw %s\n",
                 shown.c_str());
    return false;
  }
  return true;
}

// A number above 0 and at most |most|; false after a usage message.
bool read_positive(const char* option, const char* text, double most,
                   double* value) {
  double read = 0;
  if (!parse_coordinate(text, &read) || !(read > 0) || read > most) {
    usage_error("plot", std::string(option) + " takes a number above 0, at " +
                            "most " + format_coordinate(most) + ", not " +
                            quoted_prefix(text));
    return false;
  }
  *value = read;
  return true;
}

// A comma-separated list of colours; false after a usage message.
bool read_colors(std::string_view list, std::vector<std::string>* colors) {
  colors->clear();
  for (;;) {
    std::size_t comma = list.find(',');
    std::string_view color = list.substr(0, comma);
    if (!safe_color(color)) {
      usage_error("plot",
                  "--colors takes #RRGGBB, #AARRGGBB or a gnuplot colour "
                  "name (letters, digits, -) for each field, not " +
                      quoted_prefix(color));
      return false;
    }
    colors->emplace_back(color);
    if (comma == std::string_view::npos)
      return true;
    list.remove_prefix(comma + 1);
  }
}

int read_settings(int argc, char** argv, PlotSettings* settings) {
  static const option kOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"size", required_argument, nullptr, 's'},
      {"format", required_argument, nullptr, 'f'},
      {"font", required_argument, nullptr, kFontOption},
      {"font-size", required_argument, nullptr, kFontSizeOption},
      {"line-width", required_argument, nullptr, kLineWidthOption},
      {"point-size", required_argument, nullptr, kPointSizeOption},
      {"colors", required_argument, nullptr, kColorsOption},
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
  for (int option; (option = getopt_long(argc, argv, ":o:s:f:h", kOptions,
                                         nullptr)) != -1;) {
    switch (option) {
      case 'o':
        settings->output = optarg;
        break;
      case 's': {
        std::string why;
        if (!read_picture_size(optarg, &settings->size, &why))
          return usage_error("plot", why);
        break;
      }
      case 'f':
        settings->format_name = optarg;
        if (!picture_format_named(optarg, &settings->format))
          return usage_error("plot", std::string("--format is ") +
                                         kPictureFormatNames + ", not " +
                                         quoted_prefix(optarg));
        break;
      case kFontOption:
        if (!safe_font_name(optarg))
          return usage_error("plot",
                             "--font takes a name of letters, digits, "
                             "blanks and - _ . +, not " +
                                 quoted_prefix(optarg));
        settings->font = optarg;
        break;
      case kFontSizeOption:
        if (!read_positive("--font-size", optarg, 200, &settings->font_size))
          return kUsageStatus;
        break;
      case kLineWidthOption:
        if (!read_positive("--line-width", optarg, 50, &settings->line_width))
          return kUsageStatus;
        break;
      case kPointSizeOption:
        if (!read_positive("--point-size", optarg, 50, &settings->point_size))
          return kUsageStatus;
        break;
      case kColorsOption:
        if (!read_colors(optarg, &settings->colors))
          return kUsageStatus;
        break;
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
          if (style != "points" && style != "dots" && style != "lines" &&
              style != "linespoints")
            return usage_error("plot",
                               "--style takes points, dots, lines or "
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
  if (settings->format_name.empty() && settings->output != "-" &&
      !picture_format_of(settings->output, &settings->format))
    return usage_error("plot",
                       "the picture's format follows its name's end, .png, "
                       ".svg, .pdf or .eps, which " +
                           quoted_prefix(settings->output) +
                           " has not; --format png, svg, pdf or eps names "
                           "it otherwise");
  if (std::string why;
      !size_fits_format(settings->size, settings->format, &why))
    return usage_error("plot", why);
  return -1;
}

// How one series is drawn: its style with the sizes asked for, and its
// colour when one was given.
std::string style_clause(const PlotSettings& settings, const std::string& style,
                         std::size_t series) {
  std::string line_width = " lw " + format_coordinate(settings.line_width);
  auto point_size = [&](double fallback) {
    return " ps " + format_coordinate(settings.point_size != 0
                                          ? settings.point_size
                                          : fallback);
  };
  std::string clause;
  if (style == "points")
    clause = "with points pt 7" + point_size(0.4);
  else if (style == "dots")
    clause = "with dots";
  else if (style == "lines")
    clause = "with lines" + line_width;
  else
    clause = "with linespoints pt 7" + point_size(0.7) + line_width;
  if (series < settings.colors.size())
    clause += " lc rgb \"" + settings.colors[series] + "\"";
  return clause;
}

std::string legend_commands(const std::string& legend) {
  if (legend == "off")
    return "unset key\n";
  if (legend == "inside")
    return "set key top left box opaque\n";
  // Below the X axis label: a key outside at the top is set above the
  // title, in the title's place.  Without a box, whose frame gnuplot does
  // not count in the margin and draws over the label.
  return "set key outside bottom center horizontal\n";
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
  TerminalChoice terminal;
  terminal.format = settings.format;
  terminal.size = settings.size;
  terminal.font = settings.font;
  terminal.font_size = settings.font_size;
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
    std::string style = i < settings.styles.size()      ? settings.styles[i]
                        : i > 0                         ? "linespoints"
                        : points > kMostPointsAsMarkers ? "dots"
                                                        : "points";
    terminal.has_dots = terminal.has_dots || style == "dots";
    std::string title = i < settings.series_titles.size()
                            ? settings.series_titles[i]
                            : name + " (" + std::to_string(points) + " points)";
    plots += (series == 0 ? "plot " : ", \\\n     ") + script_file_name(name) +
             " binary format='%2double' endian=little using 1:2 " +
             style_clause(settings, style, i) + " title " +
             script_string(title);
    ++series;
  }
  if (series == 0) {
    std::fprintf(stderr, "pointfield: nothing to draw\n");
    return 1;
  }
  std::string script =
      terminal_commands(terminal) + "set termoption noenhanced\nset output\n" +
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
  if (!draw_through_gnuplot(script, shown, terminal_name(terminal), &target) ||
      !target.finish())
    return 1;
  if (to_standard_output)
    std::fprintf(stderr, "pointfield: %s: %d series\n", shown.c_str(), series);
  else
    std::printf("%s: %d series\n", shown.c_str(), series);
  return 0;
}
