// No exception may reach the host or leave a thread. Operations that allocate run behind these.
#pragma once

namespace quorvelex {

// Returns what `operation` returns, or `failure` if it throws.
template <class Result, class Operation>
Result CatchAll(Result failure, const Operation& operation) noexcept {
  try {
    return operation();
  } catch (...) {
    return failure;
  }
}

// Runs `operation`, and returns false if it threw.
template <class Operation>
bool CatchAll(const Operation& operation) noexcept {
  return CatchAll(false, [&] {
    operation();
    return true;
  });
}

}  // namespace quorvelex
