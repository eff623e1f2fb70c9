#include <vector>

#include "quorvelex/sound_detector.h"
#include "sound_detector/sound_classifier_process_impl.h"
#include "support/loaded_plugin.h"
#include "support/signals.h"
#include "yardstick.h"

namespace quorvelex::bench {
namespace {

// One 10 ms block through the loaded plug-in, the network's streaming path every fourth.
void SoundDetectorBlock(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  const int values = rate / 100 * channels;
  constexpr int kBlocks = 400;
  const std::vector<int16_t> voice = test::SyntheticVoice(size_t(kBlocks) * values);
  const auto module = MeasureSetUp(
      state, [] { return test::CreateModule<ISoundClassifier>(ModuleKind::SoundClassifier); });
  int block = 0;
  // Past the first window, whose full pass happens once in a module's life.
  for (; block < 80; ++block) module->Process(&voice[block * values], values, rate, channels);
  MeasureFrames(
      state, [&] { module->Process(&voice[block++ % kBlocks * values], values, rate, channels); });
}
BENCHMARK(SoundDetectorBlock)
    ->ArgNames({"rate", "channels"})
    ->Args({16000, 1})
    ->Args({48000, 1})
    ->Args({44100, 2});

// The same in each build of the network, forced.
void SoundDetectorBuild(benchmark::State& state) {
  constexpr int kBlocks = 400;
  const std::vector<int16_t> voice = test::SyntheticVoice(size_t(kBlocks) * kFrameSamples);
  SoundClassifierProcessImpl module(static_cast<SoundNetBuild>(state.range(0)));
  int block = 0;
  for (; block < 80; ++block)
    module.Process(&voice[block * kFrameSamples], kFrameSamples, 16000, 1);
  MeasureFrames(state, [&] {
    module.Process(&voice[block++ % kBlocks * kFrameSamples], kFrameSamples, 16000, 1);
  });
}
BENCHMARK(SoundDetectorBuild)->ArgName("build")->DenseRange(0, 2);

}  // namespace
}  // namespace quorvelex::bench
