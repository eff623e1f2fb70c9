#include <vector>

#include "lipsync/lipsync_model_holder.h"
#include "support/signals.h"
#include "yardstick.h"

namespace quorvelex::bench {
namespace {

// What the worker does for a frame: cepstra, network, a window evaluation every 25th frame, and
// the decision.
void LipsyncFrame(benchmark::State& state, CpuFeatureLevel level) {
  constexpr int kFrames = 200;
  const std::vector<int16_t> voice = test::SyntheticVoice(kFrames * kFrameSamples);
  const auto model = MeasureSetUp(state, [&] { return quorvel::CreateLipsyncModel(level); });
  size_t frame = 0;
  MeasureInYardsticks(state, [&] {
    const std::span<const int16_t> samples(&voice[frame++ % kFrames * kFrameSamples],
                                           kFrameSamples);
    benchmark::DoNotOptimize(model->Process(samples.first<kFrameSamples>()));
  });
}
BENCHMARK_CAPTURE(LipsyncFrame, Avx, CpuFeatureLevel::Avx);
BENCHMARK_CAPTURE(LipsyncFrame, Sse3, CpuFeatureLevel::Sse41);
BENCHMARK_CAPTURE(LipsyncFrame, Plain, CpuFeatureLevel::None);

}  // namespace
}  // namespace quorvelex::bench
