#include "denoise/pse/speaker_header.h"

#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/pse_speaker.h"
#include "support/cpu_levels.h"
#include "support/signals.h"

namespace quorvelex::webrtc {
namespace {

using enum CpuFeatureLevel;

// The fixture holds two sets of histories, one after the other.
std::vector<float> RunFixture(JointPSESpeakerHeader& head) {
  std::array<std::span<const float>, 4> histories;
  for (int k = 0; k < 4; ++k) {
    histories[k] = fixtures::kPseSpeaker.Find<float>("history" + std::to_string(k));
  }
  std::vector<float> embeddings;
  for (size_t at = 0; at < histories[0].size(); at += kFeatureHistorySize) {
    const float* e =
        head.Compute(&histories[0][at], &histories[1][at], &histories[2][at], &histories[3][at]);
    embeddings.insert(embeddings.end(), e, e + kSpeakerEmbeddingSize);
  }
  return embeddings;
}

// The standardised embedding is of order 1 to 10. Its sums of 640 and 512 products per frame,
// pooled over 155 frames, stay within 1.1e-5 of the double-precision fixture.
constexpr float kTolerance = 5e-5f;

using SpeakerHeaderTest = test::BuildTest;

TEST_P(SpeakerHeaderTest, ReproducesTheFixtureAndKeepsNoState) {
  JointPSESpeakerHeader head;
  head.Init(GetParam());
  const std::vector<float> embeddings = RunFixture(head);
  EXPECT_LT(test::MaxDifference(embeddings, fixtures::kPseSpeaker.Find<float>("embedding")),
            kTolerance);
  EXPECT_EQ(RunFixture(head), embeddings);
}

INSTANTIATE_TEST_SUITE_P(, SpeakerHeaderTest, testing::Values(None, Sse2, Avx), test::LevelName);

}  // namespace
}  // namespace quorvelex::webrtc
