#pragma once

#include <algorithm>
#include <array>
#include <filesystem>

#include "plugin.h"
#include "quorvelex/denoise.h"

namespace host {

// The modes whose network keeps the voice of a speaker embedding; the others take none.
inline constexpr std::array<quorvelex::DenoiseMode, 6> kPersonalisedModes = {6, 7, 9, 13, 15, 16};

constexpr bool IsPersonalised(quorvelex::DenoiseMode mode) {
  return std::find(kPersonalisedModes.begin(), kPersonalisedModes.end(), mode) !=
         kPersonalisedModes.end();
}

struct DenoiseOptions {
  std::filesystem::path input;
  std::filesystem::path output;
  quorvelex::DenoiseMode mode = 3;
  quorvelex::CpuFeatureLevel cpu_level = kBestCpuLevel;
  bool threaded = false;
  std::filesystem::path embedding;  // none if empty; only for the personalised modes
};

// The output lines up with the input and has its length.
void Denoise(const DenoiseOptions& options);

}  // namespace host
