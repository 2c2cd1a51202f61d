// The progress line: only on a terminal, only after a second of work, and
// gone when the work ends.

#include "progress_meter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>

namespace {

// What the terminal's other end has received so far.
std::string drain(int master) {
  std::string text;
  char buffer[256];
  for (;;) {
    ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0)
      return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

TEST(ProgressMeter, ShowsOnATerminalAfterASecondAndErasesItself) {
  int master = -1;
  int terminal = -1;
  ASSERT_EQ(0, ::openpty(&master, &terminal, nullptr, nullptr, nullptr));
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  double now = 100.0;
  {
    ProgressMeter meter("dump", 4u << 20, terminal, [&] { return now; });
    now = 100.5;
    meter.advance(1u << 20);
    EXPECT_EQ("", drain(master));  // quick work says nothing
    now = 101.2;
    meter.advance(1u << 20);
    EXPECT_EQ("\rpointfield: dump: 2.0 MiB of 4.0 MiB (50%)\033[K",
              drain(master));
    now = 101.3;
    meter.advance(1u << 20);
    EXPECT_EQ("", drain(master));  // a few updates a second, no more
  }
  EXPECT_EQ("\r\033[K", drain(master));
  ::close(master);
  ::close(terminal);
}

TEST(ProgressMeter, SaysNothingWhereNoTerminalReadsIt) {
  int ends[2];
  ASSERT_EQ(0, ::pipe(ends));
  ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
  double now = 0.0;
  {
    ProgressMeter meter("pack", 0, ends[1], [&] { return now; });
    now = 5.0;
    meter.advance(1u << 30);
  }
  EXPECT_EQ("", drain(ends[0]));
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
