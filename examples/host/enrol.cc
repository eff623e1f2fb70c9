#include "enrol.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "embedding_file.h"
#include "embedding_mean.h"
#include "output_file.h"
#include "plugin.h"
#include "progress.h"
#include "quorvelex/speaker_embedding.h"
#include "sound_file.h"
#include "voice_detector.h"

namespace host {
namespace {

// The module embeds the last frames that it has heard, as many as this.
constexpr size_t kEnrolmentFrames = quorvelex::kFeatureHistoryFrames;

class Keeper final : public quorvelex::OpenMicSpeakerEmbCallback {
 public:
  void OnSpeakerEmbedding(const float* embedding) override {
    if (embedding) values.emplace_back(embedding, embedding + quorvelex::kSpeakerEmbeddingSize);
  }

  std::vector<std::vector<float>> values;
};

std::string Seconds(size_t frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s",
                static_cast<double>(frames * quorvelex::kFrameSamples) / quorvelex::kSampleRateHz);
  return text;
}

// The frames in which the voice detector hears speech: silence or noise would make an embedding
// that belongs to no one.
std::vector<Frame> SpeechFrames(const std::vector<int16_t>& samples) {
  VoiceDetector detector;
  std::vector<Frame> speech;
  for (size_t i = 0; i < FrameCount(samples.size()); ++i) {
    const Frame frame = FrameAt(samples, i);
    if (detector.Probability(frame) > 0.5f) speech.push_back(frame);
  }
  return speech;
}

}  // namespace

void Enrol(const EnrolOptions& options) {
  CheckOutputs({options.input}, {options.embedding});
  const std::vector<Frame> speech = SpeechFrames(ReadSpeech(options.input));
  if (speech.size() < kEnrolmentFrames) {
    throw std::runtime_error(options.input.string() + ": holds " + Seconds(speech.size()) +
                             " of speech, but enrolling needs " + Seconds(kEnrolmentFrames));
  }

  const Plugin plugin;
  const auto module =
      plugin.Create<quorvelex::IOpenMicSpeakerEmb>(quorvelex::ModuleKind::OpenMicSpeakerEmb);
  Keeper keeper;
  if (!module->Start(&keeper, true)) throw std::runtime_error("the module did not start");
  Progress progress(speech.size());
  for (size_t i = 0; i < speech.size(); ++i) {
    // Only the first stream is heard, but none may be missing.
    module->ProcessAudio(speech[i].data(), speech[i].data(), speech[i].data());
    // An embedding of each stretch, and of the last frames where they do not end one.
    if ((i + 1) % kEnrolmentFrames == 0 || i + 1 == speech.size()) module->Flush(nullptr, 0);
    progress.Update(i);
  }
  module->Stop();
  const std::vector<float> embedding = MeanDirection(keeper.values);
  if (embedding.empty()) throw std::runtime_error("the module gave no embedding");
  WriteEmbedding(options.embedding, embedding);
}

}  // namespace host
