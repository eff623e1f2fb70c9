/*
 * Checks how ChunkIntake cuts blocks of arbitrary size into chunks with an averaged score each,
 * and how PicknetSmoother weighs a new score against the old level. Feed drives an intake with
 * numbered samples and collects what it hands back, so a test can tell where each chunk began. An
 * intake keeps its leftover samples between calls to Feed.
 */
#include "talk_time/chunk_intake.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvelex {
namespace {

using testing::ElementsAre;
using testing::FloatEq;

struct Chunks {
  void operator()(Chunk chunk, float picknet) {
    first_samples.push_back(chunk[0]);
    picknets.push_back(picknet);
  }
  std::vector<int16_t> first_samples;
  std::vector<float> picknets;
};

// Calls of `size` samples numbered from 0, with the scores that `picknet` gives each call.
template <class Picknet>
Chunks Feed(ChunkIntake& intake, int calls, int size, const Picknet& picknet) {
  Chunks chunks;
  int16_t next = 0;
  for (int call = 0; call < calls; ++call) {
    std::vector<int16_t> block(size);
    for (int16_t& sample : block) sample = next++ % 20000;
    // The callback refers to a local, so it must run before Add returns.
    intake.Add(block.data(), size, picknet(call), [&](Chunk c, float p) { chunks(c, p); });
  }
  return chunks;
}

TEST(ChunkIntake, AveragesAtMostTheFirst150ScoresOfAChunk) {
  ChunkIntake intake;
  const auto one_per_call = [](int call) { return static_cast<float>(call % 150); };
  // The mean of 0 to 149 is 74.5, and 150 calls of 160 samples fill exactly one chunk.
  EXPECT_THAT(Feed(intake, 150, 160, one_per_call).picknets, ElementsAre(74.5f));
  const Chunks halves = Feed(intake, 300, 80, [](int call) { return call < 150 ? 2.0f : 9.0f; });
  // Only the first 150 of the 300 scores count; all of them would average 5.5. The earlier chunk's
  // scores do not carry over either.
  EXPECT_THAT(halves.picknets, ElementsAre(2.0f));
  EXPECT_EQ(intake.pending(), 0);
}

TEST(ChunkIntake, SplitsABlockAcrossChunksAndGivesEachItsScore) {
  ChunkIntake intake;
  // 7000-sample blocks: the fourth completes the first chunk and starts the second.
  const Chunks chunks = Feed(intake, 7, 7000, [](int call) { return call < 3 ? 1.0f : 4.0f; });
  // The first chunk averages 1, 1, 1 and 4. The second begins at sample 24,000, which Feed numbers
  // 24,000 % 20,000 = 4,000.
  EXPECT_THAT(chunks.picknets, ElementsAre(FloatEq(1.75f), FloatEq(4.0f)));
  EXPECT_THAT(chunks.first_samples, ElementsAre(0, 4000));
  EXPECT_EQ(intake.pending(), 49000 - 2 * kChunkSamples);

  ChunkIntake large;
  EXPECT_THAT(Feed(large, 1, 2 * kChunkSamples + 1, [](int) { return 3.0f; }).picknets,
              ElementsAre(3.0f, 3.0f));
  EXPECT_EQ(large.pending(), 1);
}

TEST(ChunkIntake, IgnoresBadBlocksAndDropsScoresThatAreNotFinite) {
  ChunkIntake intake;
  const Chunks unused;
  const auto fail = [](Chunk, float) { FAIL(); };
  const int16_t sample = 1;
  intake.Add(nullptr, 160, 1.0f, fail);
  intake.Add(&sample, -1, 1.0f, fail);
  EXPECT_EQ(intake.pending(), 0);

  // A call without samples brings its score alone; NaN and infinity bring none.
  intake.Add(&sample, 0, 8.0f, fail);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Chunks chunks = Feed(intake, 150, 160, [&](int call) {
    return call % 2 ? nan : (call % 4 ? std::numeric_limits<float>::infinity() : 2.0f);
  });
  // Of the 150 calls, the 38 whose number divides by 4 bring 2.0, and the call without samples
  // adds 8.0. The scores of the two refused blocks are not among the 39.
  EXPECT_THAT(chunks.picknets, ElementsAre(FloatEq((8.0f + 38 * 2.0f) / 39)));
}

TEST(PicknetSmoother, RisesFastAndFallsSlowerFromHighLevels) {
  PicknetSmoother smoother;
  EXPECT_FLOAT_EQ(smoother.Update(2.0f), 2.0f);
  // The first score is taken as it is. A rise then keeps 0.2 of the old level, giving 5.2.
  EXPECT_FLOAT_EQ(smoother.Update(6.0f), 2.0f * 0.2f + 0.8f * 6.0f);
  // A fall from 5.2 keeps 0.3 of it, giving 1.56; the next, from that lower level, keeps half and
  // gives 1.38.
  EXPECT_FLOAT_EQ(smoother.Update(0.0f), 5.2f * 0.3f);
  EXPECT_FLOAT_EQ(smoother.Update(1.2f), 1.56f * 0.5f + 0.5f * 1.2f);
}

}  // namespace
}  // namespace quorvelex
