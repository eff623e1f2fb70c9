#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "light_zero_pai/frame_analyser.h"
#include "light_zero_pai/light_zero_pai_pipeline.h"
#include "quorvelex/light_zero_pai.h"
#include "support/loaded_plugin.h"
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

// The loaded module on this processor's build, pushes and worker together, per frame. An
// iteration is a step's 20 frames, after which the host sleeps until the worker has done them.
void LightZeroPaiModule(benchmark::State& state) {
  constexpr int kFramesPerStep = 20;
  const std::vector<int16_t> voice = test::SyntheticVoice(10 * kFramesPerStep * kFrameSamples);
  const auto module = MeasureSetUp(state, [] {
    auto made = test::CreateModule<ILightZeroPAI>(ModuleKind::LightZeroPAI);
    made->SetEnabled(true);
    return made;
  });
  const auto steps = [&] {
    LightZeroPAIStatus status{};
    module->GetInfo(&status);
    return status.step_count;
  };
  // The first step runs at the first frame, and each further one at the last frame of a batch, so
  // that no more than a queue's worth waits.
  size_t frame = 0;
  uint64_t expected_steps = 0;
  const auto push = [&](int frames) {
    for (int f = 0; f < frames; ++f, ++frame) {
      const int16_t* samples = &voice[frame % (voice.size() / kFrameSamples) * kFrameSamples];
      module->PushAudio(samples, nullptr, nullptr, kFrameSamples, 0);
    }
    ++expected_steps;
    while (steps() < expected_steps) std::this_thread::sleep_for(std::chrono::microseconds(50));
  };
  push(1);
  const double start = CpuSeconds();
  for (auto _ : state) push(kFramesPerStep);
  ReportYardsticks(state, (CpuSeconds() - start) / kFramesPerStep);
}
BENCHMARK(LightZeroPaiModule)->UseRealTime();

}  // namespace
}  // namespace quorvelex::bench
