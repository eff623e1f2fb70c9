#pragma once

#include <array>
#include <cstddef>
#include <tuple>

namespace quorvelex {

// Constructs one Layer from each of an array of bound weights.
template <class Layer, class Weights, size_t kCount>
std::array<Layer, kCount> PrepareAll(const std::array<Weights, kCount>& bound) {
  return std::apply([](const auto&... each) { return std::array{Layer(each)...}; }, bound);
}

}  // namespace quorvelex
