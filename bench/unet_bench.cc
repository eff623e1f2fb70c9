/*
 * Measures the spectral U-Net per frame for three modes at three levels, on made-up spectra that
 * are computed before timing starts.
 */
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "unet/spectral_unet_process_impl.h"
#include "yardstick.h"

namespace quorvelex::bench {
namespace {

constexpr int kBins = kSpectralUnetBins;

// A frame of the spectral U-Net in a mode and a build.
void SpectralUnetFrame(benchmark::State& state) {
  constexpr int kFrames = 16;
  const auto module = MeasureSetUp(state, [&] {
    // The level goes to the constructor and the mode to Init, the reverse of their order in the
    // argument table.
    auto made = std::make_unique<SpectralUnetProcessImpl>(static_cast<uint32_t>(state.range(1)));
    made->Init(static_cast<uint32_t>(state.range(0)), nullptr, nullptr);
    return made;
  });
  std::vector<std::array<std::vector<float>, 3>> frames(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    for (int k = 0; k < 3; ++k) {
      frames[f][k].resize(2 * kBins);
      // The input is repeatable and stays within -1 and 1. Only f + 3 * k shifts the phase, so
      // frame 3's first spectrum equals frame 0's second.
      for (int i = 0; i < 2 * kBins; ++i) frames[f][k][i] = std::sin(0.37f * i + f + 3 * k);
    }
  }
  std::vector<float> masked(2 * kBins);
  std::vector<float> aux(kBins);
  uint32_t done = 0;
  size_t frame = 0;
  MeasureFrames(state, [&] {
    // The 16 frames are replayed in turn, so iteration 17 sees the second one again when counting
    // from 1 at the first.
    const auto& spectra = frames[frame++ % kFrames];
    const SpectralUnetIo io = {spectra[0].data(), spectra[1].data(), spectra[2].data(),
                               masked.data(),     aux.data(),        &done};
    module->Process(&io);
  });
}
BENCHMARK(SpectralUnetFrame)->ArgNames({"mode", "level"})->ArgsProduct({{0, 1, 3}, {0, 7, 63}});

}  // namespace
}  // namespace quorvelex::bench
