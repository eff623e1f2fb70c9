/*
 * Shows a percentage on standard error, redrawn in place at most once per 250 ms; work that ends
 * within the first interval shows nothing.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace host {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kInterval(250);

}  // namespace

Progress::Progress(size_t total)
    : total_(total), on_terminal_(isatty(STDERR_FILENO)), next_update_(Clock::now() + kInterval) {}

Progress::~Progress() {
  if (shown_) std::fputs("\r\033[K", stderr);
}

void Progress::Update(size_t done) {
  if (!on_terminal_ || total_ == 0 || Clock::now() < next_update_) return;
  next_update_ = Clock::now() + kInterval;
  shown_ = true;
  // With 50 of 200 done this prints " 25%".
  std::fprintf(stderr, "\r%3zu%%\r", 100 * done / total_);
}

}  // namespace host
