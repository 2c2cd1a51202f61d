/*
 * Sets process-wide dispositions that cover only later writes.
 */
#include "platform/signal_dispositions.h"

#include <csignal>

void ignore_write_signals() {
  // An ignored signal stays ignored across exec.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}
