#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "denoise/denoise_calculate.h"
#include "quorvelex/denoise.h"

namespace quorvelex::webrtc {

// One bit per DenoiseMode.
inline constexpr uint32_t kPersonalisedModes = 0x1A2C0;

// A new, empty network. A mode without one of its own gets the default network.
std::unique_ptr<IDenoiseCalculate> CreateDenoiseCalculate(DenoiseMode mode);

using DenoiseFactory = std::function<std::unique_ptr<IDenoiseCalculate>(DenoiseMode)>;

}  // namespace quorvelex::webrtc
