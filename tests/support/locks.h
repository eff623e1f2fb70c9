// Watches the pthread mutexes that the process's threads take, the platform library's included.
#pragma once

#include <sys/types.h>

#include <set>

#include "support/sanitized.h"

namespace quorvelex::test {

// The sanitizers own the pthread functions, and let us not watch them.
inline constexpr bool kCanWatchLocks = !kSanitized;

// Notes every mutex that a thread takes or tries to take while it lives, and every mutex that a
// condition variable waits with or is signalled under. One at a time.
class LockWatch {
 public:
  LockWatch();
  ~LockWatch();
  LockWatch(const LockWatch&) = delete;
  LockWatch& operator=(const LockWatch&) = delete;

  // The mutexes that the threads `a` and `b` (system thread ids) both took, less those of a
  // condition variable: an event's, which its threads hold only to set or take the signal, never
  // while they compute.
  std::set<const void*> SharedBy(pid_t a, pid_t b) const;

  // False if there were more uses than the watch could note.
  bool complete() const;
};

}  // namespace quorvelex::test
