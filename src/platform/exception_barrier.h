// No exception may reach the host or leave a thread. Operations that allocate run behind these.
#pragma once

#include <type_traits>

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

// Runs `operation`, and returns false if it threw. An operation that returns a result goes to the
// form above, which passes the result on instead of dropping it.
template <class Operation>
bool CatchAll(const Operation& operation) noexcept {
  static_assert(std::is_void_v<std::invoke_result_t<const Operation&>>,
                "CatchAll(operation) would drop the operation's result");
  return CatchAll(false, [&] {
    operation();
    return true;
  });
}

}  // namespace quorvelex
