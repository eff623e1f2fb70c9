// Whether this build runs under the sanitizers, which own the allocator and the pthread functions.
#pragma once

namespace quorvelex::test {

#ifdef QUORVELEX_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace quorvelex::test
