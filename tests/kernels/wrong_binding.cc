// Must not compile when one of the WRONG_ macros is defined.

#include "kernels/weight_scope.h"

using quorvelex::ArraySet;

constexpr float kValues[4] = {};
constexpr ArraySet::Entry kEntries[] = {{"layer.12.bias", ArraySet::kTypeOf<float>, 0, 4}};
constexpr ArraySet kSet(kEntries, {kValues, nullptr, nullptr, nullptr, nullptr, nullptr});
constexpr quorvelex::WeightScope kLayer = quorvelex::WeightScope(kSet) / "layer" / 12;

#if defined(WRONG_NAME)
constexpr auto kBound = kLayer.Floats("weight", 4);
#elif defined(WRONG_TYPE)
constexpr auto kBound = kLayer.Array<int32_t>("bias", 4);
#elif defined(WRONG_SIZE)
constexpr auto kBound = kLayer.Floats("bias", 5);
#endif
