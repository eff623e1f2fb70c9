#include "common_audio/bounded_copy.h"

#include <cstring>

namespace quorvelex {

void BoundedMemCopy(void* destination, size_t destination_size, const void* source, size_t count) {
  if (destination == nullptr || source == nullptr) return;
  if (destination_size > kMaxBoundedCopyBytes || count > destination_size) return;
  std::memmove(destination, source, count);
}

}  // namespace quorvelex
