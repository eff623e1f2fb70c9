/*
 * Measures the denoiser plug-in per frame over a grid of module kinds, modes, CPU levels and
 * stream counts. Each run creates a module, then feeds it 200 frames of synthetic speech in a
 * loop.
 */
#include <array>
#include <vector>

#include "quorvelex/denoise.h"
#include "support/loaded_plugin.h"
#include "support/signals.h"
#include "yardstick.h"

namespace quorvelex::bench {
namespace {

void DenoiseFrame(benchmark::State& state) {
  constexpr int kFrames = 200;
  const std::vector<int16_t> voice = test::SyntheticVoice(kFrames * kFrameSamples);
  const auto module = MeasureSetUp(state, [&] {
    auto made = test::CreateModule<IDenoiseProcessing>(ModuleKind(state.range(0)));
    // The table's modes are one below the value passed: 0 selects SetMode(1) and 14 selects
    // SetMode(15). The mode is set before Init.
    made->SetMode(state.range(1) + 1, false);
    made->Init(CpuFeatureLevel(state.range(2)));
    return made;
  });
  const bool upper_bands = state.range(3) > 1;

  std::array<std::array<int16_t, kFrameSamples>, 3> samples{};
  std::array<std::array<float, kSpectrumBins>, 2> mask;
  DenoiseFrameOut out = {samples[0].data(), samples[1].data(), samples[2].data()};
  out.mask_re = mask[0].data();
  out.mask_im = mask[1].data();
  size_t frame = 0;
  MeasureFrames(state, [&] {
    // % and * bind equally and from the left, so frame 201 reads from 1 * kFrameSamples.
    const int16_t* input = &voice[frame++ % kFrames * kFrameSamples];
    const int16_t* upper = upper_bands ? input : nullptr;
    // With three streams both upper bands reuse the main input; with one they are null.
    const DenoiseFrameIn in = {input, upper, upper, kFrameSamples};
    module->ProcessFrame(&in, &out);
  });
}
BENCHMARK(DenoiseFrame)
    ->ArgNames({"kind", "mode", "level", "streams"})
    ->ArgsProduct({{1}, {0, 3, 4}, {0, 7, 63}, {1}})
    ->ArgsProduct({{0, 1}, {3}, {63}, {3}})
    ->ArgsProduct({{1}, {7, 13}, {0, 1, 63}, {1, 3}})
    ->ArgsProduct({{1}, {10, 14}, {0, 7, 63}, {1, 3}})
    ->Args({0, 3, 63, 1});

}  // namespace
}  // namespace quorvelex::bench
