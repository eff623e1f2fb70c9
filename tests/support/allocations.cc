/*
 * Puts counting versions of malloc and its relatives in front of glibc's own or, in a sanitized
 * build, counts through the sanitizer's hooks. NoteAllocation keeps a count for the process and
 * one for each thread, and decides whether a request fails. The functions at the end compare these
 * counters before and after an action.
 */
#include "support/allocations.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {

std::atomic<int64_t> allocations;
std::atomic<int64_t> frees;
thread_local int64_t own_allocations;
thread_local int64_t failing_allocation = -1;

// Returns false for the allocation that is to fail.
bool NoteAllocation() {
  // Numbers start at 0, so -1 matches none. A failed request advances the thread's number but not
  // the process's count.
  if (own_allocations++ == failing_allocation) {
    errno = ENOMEM;
    return false;
  }
  allocations.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace

#pragma GCC visibility push(default)
extern "C" {
#ifdef QUORVELEX_SANITIZED

int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                              void (*)(const volatile void*));

[[gnu::constructor]] static void InstallHooks() {
  __sanitizer_install_malloc_and_free_hooks([](const volatile void*, size_t) { NoteAllocation(); },
                                            [](const volatile void*) {});
}

#else

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) noexcept { return NoteAllocation() ? __libc_malloc(size) : nullptr; }

void* calloc(size_t count, size_t size) noexcept {
  return NoteAllocation() ? __libc_calloc(count, size) : nullptr;
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
  return NoteAllocation() ? __libc_memalign(alignment, size) : nullptr;
}

void* realloc(void* block, size_t size) noexcept {
  // Leaves before the free is counted, because a failed realloc keeps the old block.
  if (!NoteAllocation()) return nullptr;
  // A resized block counts as one allocation and one free, which leaves the number of live blocks
  // unchanged.
  frees += block != nullptr;
  return __libc_realloc(block, size);
}

void free(void* block) noexcept {
  frees += block != nullptr;
  __libc_free(block);
}

#endif
}
#pragma GCC visibility pop

namespace quorvelex::test {

int64_t CountAllocations(const std::function<void()>& action) {
  const int64_t before = allocations;
  action();
  return allocations - before;
}

int64_t CountOwnAllocations(const std::function<void()>& action) {
  const int64_t before = own_allocations;
  action();
  return own_allocations - before;
}

FailedRun FailAllocation(int64_t index, const std::function<void()>& action) {
  const int64_t live = allocations - frees;
  failing_allocation = own_allocations + index;
  action();
  // With 100 allocations made and index 3, number 103 fails: only a fourth request takes the
  // counter past it, to 104.
  const FailedRun run = {own_allocations > failing_allocation, allocations - frees - live};
  // Disarmed, or a later allocation could still reach the number after an action that made too
  // few.
  failing_allocation = -1;
  return run;
}

}  // namespace quorvelex::test
