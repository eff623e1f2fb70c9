// A meeting in which each speaker's audio is a steady level that a scripted analyser recognises,
// and the analyser's noisy per-speaker embeddings, so that a caller knows who spoke each segment.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "diarization/segment_analyser.h"
#include "quorvelex/diarization.h"

namespace quorvelex::test {

inline constexpr int kScriptedLevelStep = 500;  // sample value per speaker

// Speaker s speaks at (s + 1) x kScriptedLevelStep.
inline int SpeakerOfLevel(float level) {
  return int(std::lround(level * 32768.0f / kScriptedLevelStep)) - 1;
}

// Speaker s's unit vector, about orthogonal to every other speaker's.
inline std::vector<float> ScriptedBase(int speaker) {
  std::mt19937 random(1000 + speaker);
  std::normal_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> base(kDiarizationEmbeddingSize);
  double norm = 0.0;
  for (float& value : base) {
    value = unit(random);
    norm += value * value;
  }
  for (float& value : base) value = float(value / std::sqrt(norm));
  return base;
}

// Unit vectors per speaker plus noise, so that two segments of one speaker have a cosine of about
// 0.7 and two speakers' segments about 0.
class ScriptedAnalyser final : public SegmentAnalyser {
 public:
  explicit ScriptedAnalyser(uint32_t seed, float overlap = 0.0f)
      : random_(seed), overlap_(overlap) {}

  bool Init() override { return true; }
  std::optional<ModelBridge::LoadResult> LoadModels(const std::function<bool()>&) override {
    return std::nullopt;
  }
  bool compiled_embedding_ready() const override { return false; }

  void Analyse(std::span<float> pcm, SegmentFeatures& out) override {
    // The pre-roll may hold the previous speaker; an analysis ends inside the speech.
    const int speaker = pcm.empty() ? 0 : std::max(SpeakerOfLevel(std::fabs(pcm.back())), 0);
    const std::vector<float>& base = Base(speaker);
    // Noise of norm sqrt(3 / 7) gives a same-speaker cosine of 1 / (1 + 3 / 7) = 0.7.
    std::normal_distribution<float> noise(0.0f, std::sqrt(3.0f / 7.0f / kDiarizationEmbeddingSize));
    for (int i = 0; i < kDiarizationEmbeddingSize; ++i) out.embedding[i] = base[i] + noise(random_);
    out.one_talker = 1.0f - overlap_;
    out.overlap = overlap_;
    out.statistics = statistics_.data();
  }

 private:
  const std::vector<float>& Base(int speaker) {
    auto [entry, added] = bases_.try_emplace(speaker);
    if (added) entry->second = ScriptedBase(speaker);
    return entry->second;
  }

  std::mt19937 random_;
  const float overlap_;
  std::map<int, std::vector<float>> bases_;
  std::array<float, kSpeakerRecordSize> statistics_{};
};

inline SegmentAnalyserFactory ScriptedAnalysers(uint32_t seed = 7) {
  return [seed](CpuFeatureLevel, bool) -> std::unique_ptr<SegmentAnalyser> {
    return std::make_unique<ScriptedAnalyser>(seed);
  };
}

// Who speaks each segment: `segments` turns among `speakers`, 1.5 to 2.5 s each, with pauses
// that close every segment.
struct ScriptedMeeting {
  std::vector<int> speakers;  // per segment
  std::vector<int> lengths;   // frames of speech per segment
};

inline ScriptedMeeting MakeMeeting(int speakers, int segments, uint32_t seed) {
  std::mt19937 random(seed);
  ScriptedMeeting meeting;
  int speaker = 0;
  for (int i = 0; i < segments; ++i) {
    // Speakers hold the floor for a few segments, as in a meeting.
    if (i > 0 && random() % 3 == 0)
      speaker = int((speaker + 1 + random() % std::max(speakers - 1, 1)) % speakers);
    meeting.speakers.push_back(speaker);
    meeting.lengths.push_back(150 + int(random() % 80));
  }
  return meeting;
}

inline constexpr int kPauseFrames = 25;  // closes the segment at the 21st

}  // namespace quorvelex::test
