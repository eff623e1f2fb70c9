// Uniform integers from a seeded generator, drawn the same way wherever the library runs.
#pragma once

#include <cstdint>

namespace quorvelex {

// A uniform integer in [0, count), for a count from 1 to 2^32: the fewest low bits of a 32-bit
// draw that can hold count - 1, drawn again while they are count or more. A count of 1 takes no
// draw.
template <class Generator>
uint64_t UniformBelow(Generator& generator, uint64_t count) {
  if (count == 1) return 0;
  uint64_t mask = 0;
  while (mask < count - 1) mask = mask << 1 | 1;
  uint64_t value;
  do {
    value = static_cast<uint32_t>(generator()) & mask;
  } while (value >= count);
  return value;
}

}  // namespace quorvelex
