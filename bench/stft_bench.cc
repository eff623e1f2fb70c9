/*
 * Measures one Hann analysis and synthesis of a single frame, including the repacking of the
 * spectrum between them.
 */
#include <array>
#include <vector>

#include "common_audio/stft_front_end.h"
#include "support/signals.h"
#include "yardstick.h"

namespace quorvelex::bench {
namespace {

void StftRoundTrip(benchmark::State& state) {
  const std::vector<int16_t> frame = test::SyntheticVoice(kFrameSamples);
  StftFrontEnd stft;
  SplitSpectrum spectrum;
  std::array<float, StftFrontEnd::kHannSynthesisFloats> buffer;
  MeasureInYardsticks(state, [&] {
    stft.AnalyzeHann(StftFrontEnd::Samples(frame), spectrum, 1);
    // Analysis leaves two halves of kSpectrumBins values, while synthesis takes them interleaved:
    // for k = 3, spectrum[3] goes to buffer[6] and spectrum[kSpectrumBins + 3] to buffer[7].
    for (int k = 0; k < kSpectrumBins; ++k) {
      buffer[2 * k] = spectrum[k];
      buffer[2 * k + 1] = spectrum[kSpectrumBins + k];
    }
    benchmark::DoNotOptimize(stft.SynthesizeHann(buffer.data(), 1));
  });
}
BENCHMARK(StftRoundTrip);

}  // namespace
}  // namespace quorvelex::bench
