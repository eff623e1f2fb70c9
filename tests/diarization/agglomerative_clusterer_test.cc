/*
 * Tests ClusterSmallMeeting on synthetic voices and on hand-made two-dimensional vectors. It takes
 * one embedding and one uncertain flag per segment and returns one label per segment. The cases
 * cover the numbering of labels, the exact merging threshold, and inputs with too few confident
 * segments to cluster.
 */
#include "diarization/agglomerative_clusterer.h"

#include <bit>
#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diarization/cluster_store.h"
#include "synthetic_voices.h"

namespace quorvelex {
namespace {

using testing::ElementsAre;

TEST(ClusterSmallMeeting, GroupsTheConfidentSegmentsAndPlacesTheUncertainOnes) {
  std::vector<int> speaker_of;
  // Speakers talk in turns of four segments, in the order 1, 2, 0.
  for (int i = 0; i < 90; ++i) speaker_of.push_back((i / 4 + 1) % 3);
  const std::vector<Embedding> embeddings = test::NoisyVoices(speaker_of, 3, 0.85f, 5);
  std::vector<bool> uncertain(speaker_of.size(), false);
  for (size_t i = 0; i < uncertain.size(); i += 7) uncertain[i] = true;
  const Labels labels = ClusterSmallMeeting(embeddings, uncertain);
  ASSERT_EQ(labels.size(), speaker_of.size());
  // Numbered in order of first appearance, one label per speaker, uncertain segments included.
  for (size_t i = 0; i < labels.size(); ++i) {
    // Speaker 1 is heard first and gets label 0, speaker 2 gets 1 and speaker 0 gets 2: (0 + 2) %
    // 3 = 2.
    EXPECT_EQ(labels[i], (speaker_of[i] + 2) % 3) << i;
  }
}

TEST(ClusterSmallMeeting, MergesUpToADistanceOfSixTenths) {
  const Embedding x = {1.0f, 0.0f};
  // Cosines with x that leave a distance of exactly 0.6f, and of the next float above it.
  const Embedding at = {std::bit_cast<float>(0x3ecccccbu), std::bit_cast<float>(0x3f6aa0bdu)};
  // Floats just below 0.5 lie half as far apart as those between 0.5 and 1, so the cosine drops by
  // two steps to raise the distance by one.
  const Embedding above = {std::bit_cast<float>(0x3eccccc9u), std::bit_cast<float>(0x3f6aa0bdu)};
  ASSERT_EQ(1.0f - Cosine(x, at), 0.6f);
  ASSERT_EQ(1.0f - Cosine(x, above), std::nextafter(0.6f, 1.0f));
  EXPECT_THAT(ClusterSmallMeeting(std::vector{x, at}, {false, false}), ElementsAre(0, 0));
  EXPECT_THAT(ClusterSmallMeeting(std::vector{x, above}, {false, false}), ElementsAre(0, 1));
}

TEST(ClusterSmallMeeting, GivesEverySegmentOneLabelWithFewerThanTwoConfidentOnes) {
  // Three different voices, so the shared label comes from the lack of confident segments and not
  // from likeness.
  const std::vector<Embedding> embeddings = test::NoisyVoices({0, 1, 2}, 3, 0.9f, 1);
  EXPECT_THAT(ClusterSmallMeeting(embeddings, {true, false, true}), ElementsAre(0, 0, 0));
  EXPECT_THAT(ClusterSmallMeeting(embeddings, {true, true, true}), ElementsAre(0, 0, 0));
  EXPECT_TRUE(ClusterSmallMeeting({}, {}).empty());
}

}  // namespace
}  // namespace quorvelex
