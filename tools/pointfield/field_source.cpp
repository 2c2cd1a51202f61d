/*
 * Opens a field's records by name or from a kept descriptor, and copies an input that can be read
 * only once into a scratch file that can be read again.
 */
#include "field_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "platform/temporary_files.h"
#include "progress_meter.h"

bool FieldSource::open(RecordReader* records) const {
  if (kept < 0)
    return records->open(name);
  // The reader gets a duplicate to own, so |kept| itself stays open and the same source can be
  // opened again.
  int copy = ::fcntl(kept, F_DUPFD_CLOEXEC, 0);
  return copy >= 0 && records->adopt(copy);
}

bool is_regular_file(const char* name) {
  struct stat status {};

  // The name "-" means standard input even if a file is called that; a name that stat() cannot
  // find is simply not regular.
  return std::strcmp(name, "-") != 0 && ::stat(name, &status) == 0 &&
         S_ISREG(status.st_mode);
}

// On true, *descriptor holds every byte up to the input's end and is the caller's to close.
bool keep_stream(const char* name, const char* command, int* descriptor) {
  bool standard = std::strcmp(name, "-") == 0;
  int input = standard ? 0 : ::open(name, O_RDONLY | O_CLOEXEC);
  const char* shown = standard ? "standard input" : name;
  if (input < 0) {
    std::fprintf(stderr, "pointfield: %s: %s\n", shown, std::strerror(errno));
    return false;
  }
  *descriptor = open_scratch_file();
  bool kept = *descriptor >= 0;
  if (!kept)
    std::perror("pointfield: a temporary file for the input");
  std::vector<char> chunk(std::size_t{1} << 20);
  ProgressMeter progress(std::string(command) + ": keeping the input", 0);
  // Without a scratch file the loop is skipped, but the input is still closed below.
  while (kept) {
    long got = read_some(input, chunk.data(), chunk.size());
    if (got < 0) {
      std::fprintf(stderr, "pointfield: %s: %s\n", shown, std::strerror(errno));
      kept = false;
      break;
    }
    if (got == 0)
      break;
    progress.advance(static_cast<std::uint64_t>(got));
    if (!write_fully(*descriptor, chunk.data(),
                     static_cast<std::size_t>(got))) {
      std::perror("pointfield: the temporary copy of the input");
      kept = false;
    }
  }
  if (!standard)
    ::close(input);
  return kept;
}
