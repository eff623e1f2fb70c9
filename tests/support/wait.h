#pragma once

#include <chrono>
#include <thread>

namespace quorvelex::test {

// For state that a module offers no event for. The limit only keeps a broken test from hanging.
template <class Condition>
[[nodiscard]] bool Eventually(const Condition& holds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace quorvelex::test
