#include "talk_time/speaker_scorer.h"

#include <memory>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvelex {
namespace {

using testing::Each;

// What the scorer gave the network, and the embedding that the network gives back.
struct Windows {
  std::vector<std::vector<float>> pcm;
  std::vector<float> embedding = std::vector<float>(kCamppEmbeddingSize, 0.0f);
  // Starts as true so that the later check for false proves that the scorer passed that value.
  bool features_only = true;
};

class RecordingExtractor final : public CamppExtractor {
 public:
  explicit RecordingExtractor(std::shared_ptr<Windows> windows) : windows_(std::move(windows)) {}

  bool Init() override { return true; }

  void ExtractEmbedding(const float* pcm, float* embedding_out, int samples, float* /*fbank_out*/,
                        bool features_only) override {
    // Copies the samples, so the record does not depend on the scorer's buffer after the call.
    windows_->pcm.emplace_back(pcm, pcm + samples);
    windows_->features_only = features_only;
    // Writes as many values as the vector holds, so a test must keep it at kCamppEmbeddingSize
    // entries.
    std::copy(windows_->embedding.begin(), windows_->embedding.end(), embedding_out);
  }

  const float* GetPooledStatistics() const override { return nullptr; }

 private:
  std::shared_ptr<Windows> windows_;
};

class SpeakerScorerTest : public testing::Test {
 protected:
  SpeakerScorerTest()
      : scorer_([windows = windows_](CpuFeatureLevel) {
          return std::make_unique<RecordingExtractor>(windows);
        }) {}

  // Scores a chunk whose every sample is `sample`.
  float Score(int16_t sample) {
    const std::vector<int16_t> chunk(kChunkSamples, sample);
    return scorer_.Score(Chunk(chunk.data(), kChunkSamples));
  }

  // Must stay declared before scorer_: members are initialised in declaration order, and the
  // scorer's factory captures this pointer in the constructor.
  std::shared_ptr<Windows> windows_ = std::make_shared<Windows>();
  SpeakerScorer scorer_;
};

TEST_F(SpeakerScorerTest, ScoresTheWindowOfThePreviousChunkAndTheNewOne) {
  ASSERT_TRUE(scorer_.Init(CpuFeatureLevel::None));
  // 16384 / 32768 = 0.5, the value expected below in the first half of window 0.
  EXPECT_EQ(Score(16384), 0.0f);  // the first chunk has no window
  EXPECT_TRUE(windows_->pcm.empty());
  Score(-32768);
  Score(1);
  // Three chunks make two windows, because the middle chunk ends one window and begins the next.
  ASSERT_EQ(windows_->pcm.size(), 2u);
  EXPECT_FALSE(windows_->features_only);
  for (const std::vector<float>& pcm : windows_->pcm) ASSERT_EQ(pcm.size(), 2u * kChunkSamples);
  const auto half = [&](int window, int which) {
    const auto begin = windows_->pcm[window].begin() + which * kChunkSamples;
    return std::vector<float>(begin, begin + kChunkSamples);
  };
  EXPECT_THAT(half(0, 0), Each(0.5f));
  EXPECT_THAT(half(0, 1), Each(-1.0f));
  EXPECT_THAT(half(1, 0), Each(-1.0f));
  EXPECT_THAT(half(1, 1), Each(3.0517578125e-05f));
}

TEST_F(SpeakerScorerTest, ScoresTheCosineOfAComparableEnrolment) {
  std::vector<float> voice(kCamppEmbeddingSize);
  for (int i = 0; i < kCamppEmbeddingSize; ++i) voice[i] = static_cast<float>(i % 7) - 2.5f;
  std::vector<float> negated = voice;
  for (float& value : negated) value = -value;
  std::vector<float> orthogonal(kCamppEmbeddingSize, 0.0f);
  // With voice[0] = -2.5 and voice[1] = -1.5 this is (-1.5, 2.5), and the dot product is 3.75 -
  // 3.75 = 0.
  orthogonal[0] = voice[1];
  orthogonal[1] = -voice[0];
  const struct {
    std::vector<float> enrolment;
    std::vector<float> embedding;
    float score;
  } cases[] = {
      {voice, voice, 1.0f},
      {negated, voice, -1.0f},
      {orthogonal, voice, 0.0f},
      {std::vector<float>(voice.begin(), voice.begin() + 256), voice, 0.0f},  // another length
      {std::vector<float>(kCamppEmbeddingSize, 0.0f), voice, 0.0f},
      {voice, std::vector<float>(kCamppEmbeddingSize, 4e-7f), 0.0f},  // squared norm below 1e-10
      {{}, voice, 0.0f},
  };
  ASSERT_TRUE(scorer_.Init(CpuFeatureLevel::None));
  // Supplies the previous chunk, so that each Score in the loop has a full window.
  Score(100);
  for (const auto& c : cases) {
    scorer_.SetEnrollment(c.enrolment);
    windows_->embedding = c.embedding;
    // The tolerance admits the float just below 1, about 6e-8 away.
    EXPECT_NEAR(Score(100), c.score, 1e-7) << c.enrolment.size();
  }
}

TEST_F(SpeakerScorerTest, InitClearsAnEarlierEnrolment) {
  std::vector<float> voice(kCamppEmbeddingSize, 0.0f);
  voice[3] = 2.0f;
  windows_->embedding = voice;
  scorer_.SetEnrollment(voice);
  ASSERT_TRUE(scorer_.Init(CpuFeatureLevel::None));
  Score(100);
  // The first chunk scores 0 in any case, so only this second one shows that the enrolment is
  // gone.
  EXPECT_EQ(Score(100), 0.0f);
  scorer_.SetEnrollment(voice);
  EXPECT_EQ(Score(100), 1.0f);
}

}  // namespace
}  // namespace quorvelex
