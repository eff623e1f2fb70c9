#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>

struct RingBuffer;

namespace quorvelex {

// What every Ring does whatever its element type. Counts are in elements.
class RingBase {
 public:
  size_t size() const;
  size_t free_space() const;
  bool empty() const { return size() == 0; }

  void Clear();
  // Drops up to `count` of the oldest elements.
  void Skip(size_t count);

 protected:
  RingBase(size_t capacity, size_t element_size);

  size_t WriteElements(const void* data, size_t count);
  size_t ReadElements(void* data, size_t count);

 private:
  std::unique_ptr<RingBuffer, void (*)(void*)> buffer_;
};

// A first-in, first-out queue of fixed capacity that allocates only when it is constructed.
// Its owner does the locking.
template <class T>
class Ring : public RingBase {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit Ring(size_t capacity) : RingBase(capacity, sizeof(T)) {}

  // Each moves as many elements as it can, and returns how many that was.
  size_t Write(std::span<const T> values) { return WriteElements(values.data(), values.size()); }
  size_t Read(std::span<T> values) { return ReadElements(values.data(), values.size()); }

  // Each returns false, and changes nothing, if the ring is full or empty.
  bool Push(const T& value) { return WriteElements(&value, 1) == 1; }
  bool Pop(T& value) { return ReadElements(&value, 1) == 1; }
};

}  // namespace quorvelex
