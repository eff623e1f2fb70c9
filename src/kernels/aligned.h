#pragma once

#include <array>
#include <cstddef>

namespace quorvelex {

// A work buffer that starts on a cache line. Kernels accept any address, but run faster on these.
template <class T, size_t kSize>
struct alignas(64) Aligned : std::array<T, kSize> {};

}  // namespace quorvelex
