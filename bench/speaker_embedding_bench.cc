/*
 * Measures the two costs of the speaker enrolment plug-in: the steady work for each audio frame,
 * and the making of an embedding on Flush. Both start the module with a callback that drops its
 * result.
 */
#include <vector>

#include "quorvelex/speaker_embedding.h"
#include "support/loaded_plugin.h"
#include "support/signals.h"
#include "yardstick.h"

namespace quorvelex::bench {
namespace {

class Discard final : public OpenMicSpeakerEmbCallback {
 public:
  void OnSpeakerEmbedding(const float* /*embedding*/) override {}
};

// One frame of inline enrolment: the encoder and the histories.
void EnrolmentFrame(benchmark::State& state) {
  constexpr int kFrames = 200;
  const std::vector<int16_t> voice = test::SyntheticVoice(kFrames * kFrameSamples);
  // Declared before the module, so it is destroyed after it and the pointer given to Start stays
  // valid for the module's whole life.
  Discard discard;
  const auto module = MeasureSetUp(state, [&] {
    auto made = test::CreateModule<IOpenMicSpeakerEmb>(ModuleKind::OpenMicSpeakerEmb);
    made->Start(&discard, true);
    return made;
  });
  size_t frame = 0;
  MeasureFrames(state, [&] {
    const int16_t* input = &voice[frame++ % kFrames * kFrameSamples];
    module->ProcessAudio(input, input, input);
  });
}
BENCHMARK(EnrolmentFrame);

// One embedding from 155 frames of features.
void Embedding(benchmark::State& state) {
  const auto module = test::CreateModule<IOpenMicSpeakerEmb>(ModuleKind::OpenMicSpeakerEmb);
  Discard discard;
  module->Start(&discard, true);
  // Creation stays outside MeasureSetUp here, so this benchmark reports neither "init_ms" nor
  // "heap_kb".
  MeasureInYardsticks(state, [&] { module->Flush(nullptr, 0); });
}
BENCHMARK(Embedding);

}  // namespace
}  // namespace quorvelex::bench
