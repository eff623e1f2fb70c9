#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "denoise/denoise_calculate.h"
#include "quorvelex/denoise.h"

namespace quorvelex::webrtc {

// One bit per DenoiseMode.
inline constexpr uint32_t kPersonalisedModes = 0x1A2C0;

// Whether the mode's bit is set in kPersonalisedModes. Modes past the mask's width have no bit.
constexpr bool IsPersonalised(DenoiseMode mode) {
  return mode < 32 && (kPersonalisedModes >> mode & 1) != 0;
}

// A new, empty network. A mode without one of its own gets the default network.
std::unique_ptr<IDenoiseCalculate> CreateDenoiseCalculate(DenoiseMode mode);

using DenoiseFactory = std::function<std::unique_ptr<IDenoiseCalculate>(DenoiseMode)>;

}  // namespace quorvelex::webrtc
