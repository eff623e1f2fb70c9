#pragma once

#include <filesystem>

#include "plugin.h"
#include "quorvelex/denoise.h"

namespace host {

struct DenoiseOptions {
  std::filesystem::path input;
  std::filesystem::path output;
  quorvelex::DenoiseMode mode = 3;
  quorvelex::CpuFeatureLevel cpu_level = kBestCpuLevel;
  bool threaded = false;
  std::filesystem::path embedding;  // none if empty
};

// The output lines up with the input and has its length.
void Denoise(const DenoiseOptions& options);

}  // namespace host
