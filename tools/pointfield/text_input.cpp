/*
 * Reads a text file or standard input piece by piece and feeds it to a TextPointReader, which
 * passes its results to the caller's emit. The loop ends at end of input, on a read error, or when
 * the reader stops. Only after the progress line is erased are messages printed, so they do not
 * land on top of it. The result is true only when the whole input was read and accepted.
 */
#include "text_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "line_hints.h"
#include "message_text.h"
#include "platform/file_services.h"
#include "progress_meter.h"

namespace {

constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// Picks the message by the reader's verdict and returns false in every case. The offending text is
// quoted through quoted_prefix, not printed raw.
bool report_bad_line(const std::string& shown, const TextPointReader& reader) {
  auto line = static_cast<unsigned long long>(reader.bad_line());
  std::string start = quoted_prefix(reader.bad_text());
  switch (reader.bad_verdict()) {
    case LineVerdict::kTooLong:
      std::fprintf(stderr,
                   "pointfield: %s:%llu: line longer than %zu bytes, starting "
                   "%s\n",
                   shown.c_str(), line, kLongestLine, start.c_str());
      break;
    case LineVerdict::kLoneCarriageReturn:
      std::fprintf(stderr,
                   "pointfield: %s:%llu: a carriage return inside the line, "
                   "after %s: only a line feed, or a carriage return right "
                   "before one, ends a line\n",
                   shown.c_str(), line, start.c_str());
      break;
    case LineVerdict::kLineFeedInCarriageReturnText:
      std::fprintf(stderr,
                   "pointfield: %s:%llu: a line feed after %s, where the "
                   "lines before end in a carriage return alone\n",
                   shown.c_str(), line, start.c_str());
      break;
    case LineVerdict::kLeapSecond:
      std::fprintf(stderr,
                   "pointfield: %s:%llu: a leap second (:60) in %s: the time "
                   "units count no leap seconds, so it is refused\n",
                   shown.c_str(), line, start.c_str());
      break;
    // The remaining verdicts share one message: what was expected, what was found and, if
    // hint_for_line has one, a hint in brackets.
    default: {
      std::string hint =
          hint_for_line(reader.bad_text(), reader.bad_line(), reader.options());
      if (!hint.empty())
        hint = " (" + hint + ")";
      std::fprintf(stderr, "pointfield: %s:%llu: expected %s, got %s%s\n",
                   shown.c_str(), line, reader.expectation().c_str(),
                   start.c_str(), hint.c_str());
      break;
    }
  }
  return false;
}

}  // namespace

bool read_text_points(const char* name, const TextOptions& options,
                      const char* label, const TextPointReader::Emit& emit) {
  bool standard = std::strcmp(name, "-") == 0;
  std::string shown = standard ? "standard input" : name;
  int descriptor = standard ? 0 : ::open(name, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    std::fprintf(stderr, "pointfield: %s: %s\n", shown.c_str(),
                 std::strerror(errno));
    return false;
  }

  struct stat status {};

  // Only a regular file has a size known beforehand. A pipe or terminal, or a failed fstat, gives
  // 0, and the meter then shows no percentage.
  std::uint64_t total =
      ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)
          ? static_cast<std::uint64_t>(status.st_size)
          : 0;
  ProgressMeter progress(label, total);
  TextPointReader reader(options);
  std::vector<char> piece(kPieceBytes);
  bool stopped = false;
  bool read_failed = false;
  for (;;) {
    long got = read_some(descriptor, piece.data(), piece.size());
    if (got < 0) {
      read_failed = true;
      break;
    }
    // End of input: finish() also takes emit and can refuse, so its result counts just as that of
    // feed() does.
    if (got == 0) {
      stopped = !reader.finish(emit);
      break;
    }
    progress.advance(static_cast<std::uint64_t>(got));
    if (!reader.feed(piece.data(), static_cast<std::size_t>(got), emit)) {
      stopped = true;
      break;
    }
  }
  // Saved at once, because erasing the progress line, printing or closing the file may change
  // errno before the read error is reported.
  int error = errno;
  progress.finish();
  if (reader.carriage_return_lines())
    std::fprintf(stderr,
                 "pointfield: %s: its lines end in a carriage return alone, "
                 "as classic Mac OS wrote text: read as line ends\n",
                 shown.c_str());
  // Standard input was not opened here, so it is left open.
  if (!standard)
    ::close(descriptor);
  if (read_failed) {
    std::fprintf(stderr, "pointfield: %s: %s\n", shown.c_str(),
                 std::strerror(error));
    return false;
  }
  if (stopped) {
    // A stop with the verdict kPoint has no bad line to describe, so the function returns false
    // without a message of its own.
    if (reader.bad_verdict() != LineVerdict::kPoint)
      report_bad_line(shown, reader);
    return false;
  }
  // Skipped records are mentioned but do not make the read fail.
  if (reader.skipped_records() != 0)
    std::fprintf(stderr,
                 "pointfield: %s: records skipped for a missing value: %llu\n",
                 shown.c_str(),
                 static_cast<unsigned long long>(reader.skipped_records()));
  return true;
}
