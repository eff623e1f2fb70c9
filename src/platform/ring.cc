/*
 * Puts a typed C++ ring's untyped half on WebRTC's C ring buffer, which the unique_ptr frees.
 */
#include "platform/ring.h"

#include <algorithm>
#include <new>

#include "platform/webrtc_declarations.h"

namespace quorvelex {

RingBase::RingBase(size_t capacity, size_t element_size)
    : buffer_(WebRtc_CreateBuffer(capacity, element_size), WebRtc_FreeBuffer) {
  // The C call reports failure with null; throwing here means that no ring exists without a
  // buffer.
  if (!buffer_) throw std::bad_alloc();
  Clear();
}

size_t RingBase::size() const { return WebRtc_available_read(buffer_.get()); }

size_t RingBase::free_space() const { return WebRtc_available_write(buffer_.get()); }

void RingBase::Clear() { WebRtc_InitBuffer(buffer_.get()); }

void RingBase::Skip(size_t count) {
  // Capped before the cast, since a huge count could turn negative as an int and move the read
  // position backwards.
  WebRtc_MoveReadPtr(buffer_.get(), static_cast<int>(std::min(count, size())));
}

size_t RingBase::WriteElements(const void* data, size_t count) {
  return WebRtc_WriteBuffer(buffer_.get(), data, count);
}

size_t RingBase::ReadElements(void* data, size_t count) {
  return WebRtc_ReadBuffer(buffer_.get(), nullptr, data, count);
}

}  // namespace quorvelex
