// A meeting in which each speaker's audio is a steady level that a scripted analyser recognises,
// and the analyser's noisy per-speaker embeddings, so that a test knows who spoke each segment.
#pragma once

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <vector>

#include "diarization/segment_analyser.h"
#include "quorvelex/diarization.h"
#include "recording_observer.h"

namespace quorvelex::test {

inline constexpr int kScriptedLevelStep = 500;  // sample value per speaker

// Speaker s speaks at (s + 1) x kScriptedLevelStep.
inline int SpeakerOfLevel(float level) {
  return int(std::lround(level * 32768.0f / kScriptedLevelStep)) - 1;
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
    if (added) {
      std::mt19937 random(1000 + speaker);
      std::normal_distribution<float> unit(0.0f, 1.0f);
      entry->second.resize(kDiarizationEmbeddingSize);
      double norm = 0.0;
      for (float& value : entry->second) {
        value = unit(random);
        norm += value * value;
      }
      for (float& value : entry->second) value = float(value / std::sqrt(norm));
    }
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

// Plays the meeting, waiting for each segment's analysis so that the 3 s queue never overflows.
template <class Module>
void PlayMeeting(Module& module, RecordingObserver& observer, const ScriptedMeeting& meeting) {
  for (size_t i = 0; i < meeting.speakers.size(); ++i) {
    FeedFrames(module, meeting.lengths[i], int16_t((meeting.speakers[i] + 1) * kScriptedLevelStep),
               0.9f);
    FeedFrames(module, kPauseFrames, 0, 0.0f);
    observer.WaitForAnalysed(i + 1);
  }
}

// The share of `labels` that the best one-to-one mapping onto `truth` gets right.
inline double BestMappingAccuracy(std::span<const int> truth, std::span<const int32_t> labels) {
  std::map<int32_t, std::map<int, int>> counts;
  for (size_t i = 0; i < std::min(truth.size(), labels.size()); ++i) ++counts[labels[i]][truth[i]];
  // Greedy over the largest overlaps, which is the best mapping when clusters are clean.
  std::vector<std::tuple<int, int32_t, int>> cells;
  for (const auto& [label, row] : counts) {
    for (const auto& [speaker, count] : row) cells.emplace_back(count, label, speaker);
  }
  std::sort(cells.rbegin(), cells.rend());
  std::map<int32_t, int> mapped_labels;
  std::map<int, int32_t> mapped_speakers;
  int right = 0;
  for (const auto& [count, label, speaker] : cells) {
    if (mapped_labels.contains(label) || mapped_speakers.contains(speaker)) continue;
    mapped_labels[label] = speaker;
    mapped_speakers[speaker] = label;
    right += count;
  }
  return truth.empty() ? 0.0 : double(right) / double(truth.size());
}

}  // namespace quorvelex::test
