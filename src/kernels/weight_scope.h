#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "kernels/array_set.h"

namespace quorvelex {

// A place in a weight set, whose array names are dotted paths such as "encoder.3.weight".
//
// Binding happens while compiling: a constexpr function walks the network's structure and fills a
// record of pointers, and that record initialises a constexpr variable.
//
//   constexpr Model Bind(const WeightScope& set) {
//     return {.gain = (set / "encoder" / 3).Floats("weight", 64)};
//   }
//   constexpr Model kModel = Bind(WeightScope(models::kExample));
class WeightScope {
 public:
  constexpr explicit WeightScope(const ArraySet& set) : set_(set) {}

  constexpr WeightScope operator/(std::string_view name) const {
    WeightScope child = *this;
    if (child.length_ > 0) child.path_[child.length_++] = '.';
    for (const char letter : name) child.path_[child.length_++] = letter;
    return child;
  }

  // For an index from 0 to 99.
  constexpr WeightScope operator/(int index) const {
    const char digits[] = {static_cast<char>('0' + index / 10),
                           static_cast<char>('0' + index % 10)};
    return *this / std::string_view(digits, 2).substr(index < 10 ? 1 : 0);
  }

  template <class T>
  constexpr const T* Array(std::string_view name, size_t count) const {
    const WeightScope leaf = *this / name;
    const std::span<const T> array = set_.Find<T>({leaf.path_.data(), leaf.length_});
    if (array.empty()) NoArrayOfThisNameAndType();
    if (array.size() != count) ArrayHasAnotherSize();
    return array.data();
  }

  constexpr const float* Floats(std::string_view name, size_t count) const {
    return Array<float>(name, count);
  }

 private:
  // Never defined: reaching one fails the build, with its name in the message.
  static void NoArrayOfThisNameAndType();
  static void ArrayHasAnotherSize();

  ArraySet set_;
  std::array<char, 96> path_{};
  size_t length_ = 0;
};

}  // namespace quorvelex
