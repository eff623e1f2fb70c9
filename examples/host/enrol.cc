#include "enrol.h"

#include <stdexcept>
#include <vector>

#include "embedding_file.h"
#include "plugin.h"
#include "progress.h"
#include "quorvelex/speaker_embedding.h"
#include "sound_file.h"

namespace host {
namespace {

class Keeper final : public quorvelex::OpenMicSpeakerEmbCallback {
 public:
  void OnSpeakerEmbedding(const float* embedding) override {
    if (embedding) values.assign(embedding, embedding + quorvelex::kSpeakerEmbeddingSize);
  }

  std::vector<float> values;
};

}  // namespace

void Enrol(const EnrolOptions& options) {
  const std::vector<int16_t> input = ReadSpeech(options.input);

  const Plugin plugin;
  const auto module =
      plugin.Create<quorvelex::IOpenMicSpeakerEmb>(quorvelex::ModuleKind::OpenMicSpeakerEmb);
  Keeper keeper;
  if (!module->Start(&keeper, true)) throw std::runtime_error("the module did not start");
  const size_t frames = FrameCount(input.size());
  Progress progress(frames);
  for (size_t i = 0; i < frames; ++i) {
    const Frame frame = FrameAt(input, i);
    // Only the first stream is heard, but none may be missing.
    module->ProcessAudio(frame.data(), frame.data(), frame.data());
    progress.Update(i);
  }
  module->Flush(nullptr, 0);
  module->Stop();
  if (keeper.values.empty()) throw std::runtime_error("the module gave no embedding");
  WriteEmbedding(options.embedding, keeper.values);
}

}  // namespace host
