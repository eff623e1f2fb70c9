// A speaker network whose windows score what a test says against kEnrolment.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "speaker/campp_extractor.h"
#include "speaker/window.h"

namespace quorvelex::test {

// The enrolment that the scripted windows are compared with.
inline std::vector<float> Enrolment() {
  std::vector<float> enrolment(kCamppEmbeddingSize, 0.0f);
  enrolment[0] = 3.0f;
  return enrolment;
}

// Gives window i an embedding whose cosine with Enrolment() is script(i).
class ScriptedExtractor final : public CamppExtractor {
 public:
  using Script = std::function<float(int window)>;

  explicit ScriptedExtractor(Script script, bool can_init = true)
      : script_(std::move(script)), can_init_(can_init) {}

  bool Init() override { return can_init_; }

  void ExtractEmbedding(const float* /*pcm*/, float* embedding_out, int /*samples*/,
                        float* /*fbank_out*/, bool /*features_only*/) override {
    const double score = script_(windows_++);
    std::fill_n(embedding_out, kCamppEmbeddingSize, 0.0f);
    embedding_out[0] = static_cast<float>(2 * score);
    embedding_out[1] = static_cast<float>(2 * std::sqrt(1 - score * score));
  }

  const float* GetPooledStatistics() const override { return statistics_.data(); }

 private:
  const Script script_;
  const bool can_init_;
  int windows_ = 0;
  std::vector<float> statistics_ = std::vector<float>(kCamppStatisticsSize);
};

inline auto ScriptedNetwork(ScriptedExtractor::Script script, bool can_init = true) {
  return [=](CpuFeatureLevel) -> std::unique_ptr<CamppExtractor> {
    return std::make_unique<ScriptedExtractor>(script, can_init);
  };
}

}  // namespace quorvelex::test
