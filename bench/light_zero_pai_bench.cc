#include <algorithm>
#include <memory>
#include <vector>

#include "light_zero_pai/frame_analyser.h"
#include "light_zero_pai/light_zero_pai_pipeline.h"
#include "support/signals.h"
#include "yardstick.h"

namespace quorvelex::bench {
namespace {

// An iteration is what the worker does for one frame of one stream, a 200 ms step every 20th.
void LightZeroPaiFrame(benchmark::State& state, CpuFeatureLevel level) {
  constexpr int kFrames = 200;
  const std::vector<int16_t> voice = test::SyntheticVoice(kFrames * kFrameSamples);
  LightZeroPAIPipeline pipeline(std::make_unique<LightZeroPAINetworkAnalyser>());
  pipeline.Build(level);
  pipeline.Reset();
  LightZeroPAIFrame frame;
  size_t index = 0;
  MeasureInYardsticks(state, [&] {
    const int16_t* samples = &voice[index++ % kFrames * kFrameSamples];
    std::copy_n(samples, kFrameSamples, frame.streams[0].begin());
    pipeline.Analyse(frame);
    if (pipeline.StepDue()) pipeline.Step({});
    pipeline.EndFrame();
  });
}
BENCHMARK_CAPTURE(LightZeroPaiFrame, Avx, CpuFeatureLevel::Avx);
BENCHMARK_CAPTURE(LightZeroPaiFrame, Sse2, CpuFeatureLevel::Sse2);
BENCHMARK_CAPTURE(LightZeroPaiFrame, Plain, CpuFeatureLevel::None);

}  // namespace
}  // namespace quorvelex::bench
