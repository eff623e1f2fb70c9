#pragma once

#include <cstddef>

namespace quorvelex {

inline constexpr size_t kMaxBoundedCopyBytes = size_t{100} << 20;

// Copies `count` bytes, which may overlap. Silently does nothing if a pointer is null, the
// destination is larger than kMaxBoundedCopyBytes, or the bytes do not fit it.
void BoundedMemCopy(void* destination, size_t destination_size, const void* source, size_t count);

}  // namespace quorvelex
