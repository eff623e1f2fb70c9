/*
 * Tests the speaker embedding extractor, which turns a window of PCM into filter bank features,
 * pooled statistics and an embedding, and then the processor that owns one. Extract carries most
 * tests: it fills the output buffers with a sentinel, runs one window without allowing an
 * allocation, and copies the statistics out of the extractor. Init has to come before any
 * extraction; until then a call leaves the buffers alone and there are no statistics. The
 * processor tests cover creation, including through a substitute factory.
 */
#include "speaker/campp_extractor.h"

#include <array>
#include <climits>
#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/campp.h"
#include "network_checks.h"
#include "speaker/campp_processor.h"
#include "support/cpu_levels.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using enum CpuFeatureLevel;
using testing::Each;

// Marks output buffers before a call; where it survives, the extractor did not write.
constexpr float kUntouched = 77.0f;

struct Extraction {
  std::vector<float> embedding;
  std::vector<float> fbank;
  std::vector<float> statistics;
};

// The buffers have the exact sizes, for the sanitizers to guard.
Extraction Extract(CamppExtractor& extractor, std::span<const float> pcm,
                   bool features_only = false) {
  const int samples = static_cast<int>(pcm.size());
  Extraction result = {std::vector(kCamppEmbeddingSize, kUntouched),
                       std::vector(kFbankBins * FbankFrameCount(samples), kUntouched)};
  // The result buffers are allocated above, outside the count, so only the extractor's own
  // allocations would be caught.
  EXPECT_EQ(0, test::CountAllocations([&] {
              extractor.ExtractEmbedding(pcm.data(), result.embedding.data(), samples,
                                         result.fbank.data(), features_only);
            }));
  // The pointer is null before Init, which leaves the vector empty. Otherwise the values are
  // copied, since a later extraction overwrites them in place.
  if (const float* statistics = extractor.GetPooledStatistics()) {
    result.statistics.assign(statistics, statistics + kCamppStatisticsSize);
  }
  return result;
}

std::unique_ptr<CamppExtractor> Ready(CpuFeatureLevel level = Avx) {
  auto extractor = CreateCamppExtractor(level);
  EXPECT_TRUE(extractor->Init());
  return extractor;
}

std::vector<float> Voice(int samples, uint32_t seed = 1) {
  return test::ToFloats(test::SyntheticVoice(samples, seed));
}

class CamppBuildTest : public test::BuildTest {};

TEST_P(CamppBuildTest, ReproducesTheFixture) {
  // Single precision stays within a quarter of these. Statistics reach 1, and embeddings 3 to 20.
  constexpr float kStatisticsTolerance = 1e-4f;
  constexpr float kEmbeddingTolerance = 1.2e-3f;
  const auto extractor = Ready(GetParam());
  auto embeddings = fixtures::kCampp.Find<float>("embeddings");
  auto statistics = fixtures::kCampp.Find<float>("statistics");
  // The two expected spans advance in step with the windows: the front entry belongs to the
  // current window and is dropped at the end of the pass. Leaving the loop body early would
  // misalign every later comparison.
  for (const std::vector<float>& pcm : test::FixtureWindows(fixtures::kCampp)) {
    SCOPED_TRACE(pcm.size());
    const Extraction result = Extract(*extractor, pcm);
    EXPECT_LT(test::MaxDifference(result.statistics, statistics.first(kCamppStatisticsSize)),
              kStatisticsTolerance);
    EXPECT_LT(test::MaxDifference(result.embedding, embeddings.first(kCamppEmbeddingSize)),
              kEmbeddingTolerance);
    statistics = statistics.subspan(kCamppStatisticsSize);
    embeddings = embeddings.subspan(kCamppEmbeddingSize);
  }
}

INSTANTIATE_TEST_SUITE_P(, CamppBuildTest, testing::Values(None, Sse2, Avx), test::LevelName);

TEST(CamppExtractor, KeepsTheBuildThatItsLevelChose) {
  if (!test::ProcessorHas(Avx)) GTEST_SKIP();
  const std::vector<float> pcm = Voice(1200);
  // Five levels map to three builds: Sse41 shares the one for Sse2, and Avx2 the one for Avx. The
  // builds differ in rounding, so exact comparison of embeddings tells them apart.
  const std::array extractors = {Ready(None), Ready(Sse2), Ready(Sse41), Ready(Avx), Ready(Avx2)};
  const auto embedding = [&](int index) { return Extract(*extractors[index], pcm).embedding; };
  EXPECT_NE(embedding(0), embedding(1));
  EXPECT_EQ(embedding(1), embedding(2));
  EXPECT_NE(embedding(2), embedding(3));
  EXPECT_NE(embedding(0), embedding(3));
  EXPECT_EQ(embedding(3), embedding(4));
}

TEST(CamppExtractor, UsesTheBeginningOfALongerWindow) {
  const auto extractor = Ready();
  const std::vector<float> pcm = Voice(kSpeakerWindowSamples + 1000);
  const Extraction longer = Extract(*extractor, pcm);
  const Extraction whole = Extract(*extractor, std::span(pcm).first(kSpeakerWindowSamples));
  // Vector equality covers the size too, and Extract sizes this buffer with FbankFrameCount, so
  // that function must also stop counting at the end of the speaker window.
  EXPECT_EQ(longer.fbank, whole.fbank);
  EXPECT_EQ(longer.embedding, whole.embedding);
}

TEST(CamppExtractor, GivesZerosForAWindowWithoutAFrame) {
  const auto extractor = Ready();
  const std::vector<float> pcm = Voice(241);
  // 240 is the longest length that gives no frame, as the 241 samples above already yield
  // statistics. INT_MIN would overflow if anything were subtracted from it.
  for (const int samples : {240, 80, 0, -1, INT_MIN}) {
    SCOPED_TRACE(samples);
    // A full extraction comes first in each pass, so that the zeros below must come from the short
    // call and not from an earlier state.
    Extraction result = Extract(*extractor, pcm);
    ASSERT_THAT(result.statistics, testing::Contains(testing::Gt(0.0f)));
    extractor->ExtractEmbedding(pcm.data(), result.embedding.data(), samples, nullptr, false);
    EXPECT_THAT(result.embedding, Each(0.0f));
    // A features-only run leaves the statistics as they are, so here it serves to read what the
    // short call left behind.
    EXPECT_THAT(Extract(*extractor, pcm, true).statistics, Each(0.0f));
  }
}

TEST(CamppExtractor, FeaturesOnlyLeavesTheEmbeddingAndTheStatistics) {
  const auto extractor = Ready();
  const std::vector<float> pcm = Voice(2000, 2);
  // Another voice and length, so that statistics recomputed from pcm would differ from these.
  const Extraction before = Extract(*extractor, Voice(1000));
  const Extraction features = Extract(*extractor, pcm, true);
  EXPECT_THAT(features.embedding, Each(kUntouched));
  EXPECT_EQ(features.statistics, before.statistics);
  EXPECT_EQ(features.fbank, Extract(*extractor, pcm).fbank);
}

TEST(CamppExtractor, DoesNothingBeforeInitAndIgnoresASecond) {
  const auto extractor = CreateCamppExtractor(Avx);
  const std::vector<float> pcm = Voice(1000);
  EXPECT_EQ(extractor->GetPooledStatistics(), nullptr);
  // An extraction before Init is ignored rather than reported, as ExtractEmbedding returns
  // nothing.
  EXPECT_THAT(Extract(*extractor, pcm).embedding, Each(kUntouched));

  ASSERT_TRUE(extractor->Init());
  const float* address = extractor->GetPooledStatistics();
  // Init makes the statistics available as zeros, before any full extraction has run.
  EXPECT_THAT(Extract(*extractor, pcm, true).statistics, Each(0.0f));
  const Extraction first = Extract(*extractor, pcm);
  // A second Init succeeds but must keep both the buffer's address, which callers may hold, and
  // the statistics in it.
  EXPECT_TRUE(extractor->Init());
  EXPECT_EQ(extractor->GetPooledStatistics(), address);
  EXPECT_EQ(Extract(*extractor, pcm, true).statistics, first.statistics);
}

TEST(CamppExtractor, InitReportsAFailedAllocation) {
  test::ExpectInitSurvivesFailedAllocations(*CreateCamppExtractor(Avx));
}

TEST(CamppProcessor, GetsAnUninitialisedExtractorOnce) {
  CamppProcessor processor;
  EnsureCamppExtractor(&processor);
  const CamppExtractor* first = processor.extractor.get();
  ASSERT_NE(first, nullptr);
  // Null statistics show that the extractor was created but not initialised: calling Init is left
  // to the caller.
  EXPECT_EQ(first->GetPooledStatistics(), nullptr);
  // A level changed after creation has no effect, because an existing extractor is kept.
  processor.cpu_level = Avx;
  EnsureCamppExtractor(&processor);
  EXPECT_EQ(processor.extractor.get(), first);
  // A null processor must be tolerated.
  EnsureCamppExtractor(nullptr);
}

// What the users' tests put in place of the network.
class ScriptedExtractor final : public CamppExtractor {
 public:
  bool Init() override { return true; }
  void ExtractEmbedding(const float* /*pcm*/, float* embedding_out, int /*samples*/,
                        float* /*fbank_out*/, bool /*features_only*/) override {
    // Writes kCamppEmbeddingSize ones whatever the input, so the caller's buffer must have that
    // size.
    std::fill_n(embedding_out, kCamppEmbeddingSize, 1.0f);
  }
  const float* GetPooledStatistics() const override { return nullptr; }
};

TEST(CamppProcessor, TakesItsExtractorFromTheFactoryGiven) {
  CamppProcessor processor = {.cpu_level = Sse41};
  // Starts at a level other than the processor's, so that Sse41 below proves the factory was
  // called with it.
  CpuFeatureLevel asked = None;
  const CamppExtractorFactory scripted = [&](CpuFeatureLevel level) {
    asked = level;
    return std::make_unique<ScriptedExtractor>();
  };
  EnsureCamppExtractor(&processor, scripted);
  EXPECT_EQ(asked, Sse41);
  ASSERT_TRUE(processor.extractor->Init());
  std::array<float, kCamppEmbeddingSize> embedding{};
  // The null PCM is harmless here because the scripted extractor never reads it.
  processor.extractor->ExtractEmbedding(nullptr, embedding.data(), kSpeakerWindowSamples, nullptr,
                                        false);
  EXPECT_THAT(embedding, Each(1.0f));
}

TEST_P(CamppBuildTest, PoolsASingleFrameWithoutNaN) {
  const auto extractor = Ready(GetParam());
  // 400 samples give one frame; 560 give two, which the time-delay layer makes one.
  for (const int samples : {400, 560}) {
    SCOPED_TRACE(samples);
    const Extraction result = Extract(*extractor, Voice(samples));
    // The second half of the statistics holds the deviations. A single frame equals its own mean,
    // so they must be 0; dividing by n - 1 would be 0 / 0 and give NaN, which fails this
    // comparison too.
    const std::span<const float> deviations =
        std::span(result.statistics).subspan(kCamppStatisticsSize / 2);
    EXPECT_THAT(deviations, Each(0.0f));
    EXPECT_THAT(result.embedding, Each(testing::Truly([](float x) { return std::isfinite(x); })));
  }
}

}  // namespace
}  // namespace quorvelex
