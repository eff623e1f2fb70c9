#pragma once

#include <array>
#include <filesystem>

#include "quorvelex/spectral_unet.h"

namespace host {

struct UnetOptions {
  std::array<std::filesystem::path, 3> inputs;  // the sources of spectra 0, 1 and 2
  std::filesystem::path output;
  quorvelex::SpectralUnetMode mode = 1;
};

// Writes input 1 enhanced by the spectral U-Net, aligned with it and as long. All inputs are 16 kHz
// mono; a shorter one is taken as silence past its end.
void EnhanceWithUnet(const UnetOptions& options);

}  // namespace host
