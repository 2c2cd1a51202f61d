#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "point_field/point_field.h"
#include "point_field/whole_files.h"
#include "pointfield_commands.h"

extern char** environ;

namespace {

// A gnuplot single-quoted string: nothing in it is special but the quote
// itself, which is doubled, so no file name can become a command.
std::string quoted(std::string_view text) {
  std::string result = "'";
  for (char c : text) {
    if (c == '\'')
      result += '\'';
    result += c;
  }
  return result + "'";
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

// Runs gnuplot with |script| on its standard input; true when it succeeded.
bool run_gnuplot(const std::string& script) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0)
    return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
  char program[] = "gnuplot";
  char* argv[] = {program, nullptr};
  pid_t child = 0;
  int spawned =
      posix_spawnp(&child, "gnuplot", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[0]);
  if (spawned != 0) {
    ::close(pipe_ends[1]);
    return false;
  }
  bool sent = write_all(pipe_ends[1], script.data(), script.size());
  ::close(pipe_ends[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return sent && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int plot_command(const char* output, int width, int height,
                 const std::vector<const char*>& fields) {
  if (!gnuplot_installed()) {
    std::fprintf(stderr,
                 "pointfield: plot draws through gnuplot, which is not "
                 "installed; on Debian: apt-get install gnuplot-nox\n");
    return 1;
  }
  std::string plots;
  int series = 0;
  for (const char* name : fields) {
    struct stat status {};

    if (::stat(name, &status) != 0) {
      std::fprintf(stderr, "pointfield: %s: %s\n", name, std::strerror(errno));
      return 1;
    }
    long points = static_cast<long>(status.st_size) / kRecordBytes;
    if (points == 0) {
      std::fprintf(stderr, "pointfield: %s: no points, not drawn\n", name);
      continue;
    }
    // The first field is the measured one: points.  The others are
    // thinned fields: lines with markers.
    const char* style = series == 0 ? "with points pt 7 ps 0.4"
                                    : "with linespoints pt 7 ps 0.7 lw 1.5";
    plots +=
        (series == 0 ? "plot " : ", \\\n     ") + quoted(name) +
        " binary format='%2double' endian=little using 1:2 " + style +
        " title " +
        quoted(std::string(name) + " (" + std::to_string(points) + " points)");
    ++series;
  }
  if (series == 0) {
    std::fprintf(stderr, "pointfield: nothing to draw\n");
    return 1;
  }
  std::string terminal = ends_with(output, ".svg") ? "svg" : "pngcairo";
  std::string script = "set terminal " + terminal + " size " +
                       std::to_string(width) + "," + std::to_string(height) +
                       "\nset termoption noenhanced\nset output " +
                       quoted(output) +
                       "\nset xlabel 'X'\nset ylabel 'Y'\nset grid\n"
                       "set key top left box opaque\n" +
                       plots + "\nset output\n";
  if (!run_gnuplot(script)) {
    std::fprintf(stderr, "pointfield: gnuplot could not draw %s\n", output);
    return 1;
  }
  std::printf("%s: %d series\n", output, series);
  return 0;
}
