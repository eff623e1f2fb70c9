#pragma once

#include <chrono>
#include <cstddef>

namespace host {

// A line on standard error for work that lasts, if that is a terminal. It is wiped at the end.
class Progress {
 public:
  explicit Progress(size_t total);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  void Update(size_t done);

 private:
  const size_t total_;
  const bool on_terminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point next_update_;
};

}  // namespace host
