/*
 * Puts wrappers in front of the pthread mutex lock and condition functions that log uses while a
 * watch is on and then pass the call to glibc, and works out from that log which mutexes two
 * threads have in common. The wrappers go through Note, which claims a slot in a fixed array with
 * atomics alone, so logging takes no mutex itself. A LockWatch clears the log and turns logging on
 * and off; the log is global, so a second watch would wipe the first one's entries. Sanitized
 * builds leave the wrappers out, and the log stays empty.
 */
#include "support/locks.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <map>

namespace {

struct Use {
  std::atomic<const void*> mutex = nullptr;
  std::atomic<pid_t> thread = 0;
  std::atomic<bool> waited = false;  // with a condition variable, or held while it was signalled
};

constexpr size_t kUses = size_t{1} << 16;
std::array<Use, kUses> uses;
std::atomic<size_t> used = 0;
std::atomic<bool> watching = false;

// Unlocking does not clear this, so a thread that unlocks first and then signals still marks the
// right mutex, provided it took no other in between.
thread_local const void* last_taken = nullptr;

[[maybe_unused]] void Note(const void* mutex, bool waited) {
  if (!watching.load(std::memory_order_relaxed)) return;
  thread_local const pid_t thread = gettid();
  if (!waited) last_taken = mutex;
  // The count keeps rising once the array is full, which is how complete() learns that uses were
  // dropped.
  const size_t index = used.fetch_add(1, std::memory_order_relaxed);
  if (index >= kUses) return;
  uses[index].thread.store(thread, std::memory_order_relaxed);
  uses[index].waited.store(waited, std::memory_order_relaxed);
  // Stored last, with release order: a reader that sees the mutex also sees the thread and the
  // flag that belong to it.
  uses[index].mutex.store(mutex, std::memory_order_release);
}

// glibc's own, looked up on first use.
template <class Function>
[[maybe_unused]] Function* Next(std::atomic<Function*>& cached, const char* name,
                                const char* version) {
  Function* next = cached.load(std::memory_order_relaxed);
  if (next == nullptr) {
    // RTLD_NEXT skips the wrapper in this object, which would otherwise call itself. Threads that
    // race here find the same address, so a repeated lookup does no harm and relaxed order is
    // enough.
    next = reinterpret_cast<Function*>(dlvsym(RTLD_NEXT, name, version));
    cached.store(next, std::memory_order_relaxed);
  }
  return next;
}

using CondSignal = int(pthread_cond_t*);
using CondWait = int(pthread_cond_t*, pthread_mutex_t*);
using CondTimedWait = int(pthread_cond_t*, pthread_mutex_t*, const timespec*);
using CondClockWait = int(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);
std::atomic<CondSignal*> next_signal = nullptr;
std::atomic<CondSignal*> next_broadcast = nullptr;
std::atomic<CondWait*> next_wait = nullptr;
std::atomic<CondTimedWait*> next_timed_wait = nullptr;
std::atomic<CondClockWait*> next_clock_wait = nullptr;

}  // namespace

#ifndef QUORVELEX_SANITIZED
#pragma GCC visibility push(default)
extern "C" {

// glibc's own, under the names that it keeps for old programs.
int libc_mutex_lock(pthread_mutex_t* mutex) noexcept;
int libc_mutex_trylock(pthread_mutex_t* mutex) noexcept;
// Binding to these other names keeps the wrappers below from calling themselves, and spares each
// lock a lookup through Next.
__asm__(".symver libc_mutex_lock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__(".symver libc_mutex_trylock, __pthread_mutex_trylock@GLIBC_2.2.5");

int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
  Note(mutex, false);
  return libc_mutex_lock(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept {
  Note(mutex, false);
  return libc_mutex_trylock(mutex);
}

// A condition is signalled under the mutex that its waiters hold, which is then the last that the
// signalling thread took.
int pthread_cond_signal(pthread_cond_t* condition) noexcept {
  if (last_taken != nullptr) Note(last_taken, true);
  return Next(next_signal, "pthread_cond_signal", "GLIBC_2.3.2")(condition);
}

int pthread_cond_broadcast(pthread_cond_t* condition) noexcept {
  if (last_taken != nullptr) Note(last_taken, true);
  return Next(next_broadcast, "pthread_cond_broadcast", "GLIBC_2.3.2")(condition);
}

int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
  Note(mutex, true);
  return Next(next_wait, "pthread_cond_wait", "GLIBC_2.3.2")(condition, mutex);
}

int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex,
                           const timespec* deadline) {
  Note(mutex, true);
  return Next(next_timed_wait, "pthread_cond_timedwait", "GLIBC_2.3.2")(condition, mutex, deadline);
}

int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                           const timespec* deadline) {
  Note(mutex, true);
  return Next(next_clock_wait, "pthread_cond_clockwait", "GLIBC_2.34")(condition, mutex, clock,
                                                                       deadline);
}
}
#pragma GCC visibility pop
#endif

namespace quorvelex::test {

LockWatch::LockWatch() {
  // A null mutex means that a slot is not filled. Without this, SharedBy could read an old mutex
  // from a slot that is claimed but not yet written.
  for (Use& use : uses) use.mutex.store(nullptr, std::memory_order_relaxed);
  used.store(0, std::memory_order_relaxed);
  watching.store(true, std::memory_order_seq_cst);
}

LockWatch::~LockWatch() { watching.store(false, std::memory_order_seq_cst); }

std::set<const void*> LockWatch::SharedBy(pid_t a, pid_t b) const {
  struct Takers {
    bool a = false;
    bool b = false;
    bool waited = false;
  };
  std::map<const void*, Takers> takers;
  // The count can pass the end of the array: after 65,540 uses there are 65,536 entries to read.
  const size_t count = std::min(used.load(), kUses);
  for (size_t index = 0; index < count; ++index) {
    const void* mutex = uses[index].mutex.load(std::memory_order_acquire);
    if (mutex == nullptr) continue;
    Takers& of = takers[mutex];
    const pid_t thread = uses[index].thread.load(std::memory_order_relaxed);
    of.a |= thread == a;
    of.b |= thread == b;
    of.waited |= uses[index].waited.load(std::memory_order_relaxed);
  }
  std::set<const void*> shared;
  for (const auto& [mutex, of] : takers) {
    // A single waited entry, from whichever thread, rules the mutex out, however often it was also
    // taken plainly.
    if (of.a && of.b && !of.waited) shared.insert(mutex);
  }
  return shared;
}

bool LockWatch::complete() const { return used.load() <= kUses; }

}  // namespace quorvelex::test
