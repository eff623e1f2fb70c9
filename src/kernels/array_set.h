#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace quorvelex {

// The named constant arrays of one NumPy archive, compiled in by scripts/embed_arrays.py.
// Networks bind them through a WeightScope.
class ArraySet {
 public:
  // The arrays of each element type lie in one pool, every one aligned to 64 bytes.
  using Pools = std::tuple<const float*, const double*, const int8_t*, const uint8_t*,
                           const int16_t*, const int32_t*>;

  template <class T>
  static constexpr int kTypeOf =
      sizeof(T) << 2 | std::is_floating_point_v<T> << 1 | std::is_signed_v<T>;

  struct Entry {
    std::string_view name;
    int type;
    size_t offset;  // elements into the type's pool
    size_t count;
  };

  // `entries` are sorted by name.
  constexpr ArraySet(std::span<const Entry> entries, Pools pools)
      : entries_(entries), pools_(pools) {}

  // Returns an empty span unless there is an array of this name and element type.
  template <class T>
  constexpr std::span<const T> Find(std::string_view name) const {
    const auto entry = std::lower_bound(entries_.begin(), entries_.end(), name,
                                        [](const Entry& e, auto key) { return e.name < key; });
    if (entry == entries_.end() || entry->name != name || entry->type != kTypeOf<T>) return {};
    return {std::get<const T*>(pools_) + entry->offset, entry->count};
  }

 private:
  std::span<const Entry> entries_;
  Pools pools_;
};

}  // namespace quorvelex
