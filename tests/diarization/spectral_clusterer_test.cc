/*
 * Checks SpectralClusterer end to end and KMeans on its own. Most cases build embeddings by hand
 * or with NoisyVoices, cluster them through a fresh SeededClusterer so that k-means draws alike on
 * each run, and compare the labels. The expected values rest on the first segment getting label 0,
 * whichever voice it holds.
 */
#include "diarization/spectral_clusterer.h"

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "synthetic_voices.h"

namespace quorvelex {
namespace {

using testing::ElementsAre;

using test::NoisyVoices;
using test::SeededClusterer;
constexpr int kDimensions = test::kVoiceDimensions;

TEST(SpectralClusterer, SeparatesNoisySpeakers) {
  for (const int speakers : {2, 4, 8}) {
    std::vector<int> speaker_of;
    // The integer step gives uneven turns: for two speakers 0, 1, 0, 0, 1, 1, 0. Segment 0 is
    // speaker 0.
    for (int i = 0; i < 150; ++i) speaker_of.push_back((i * 7 / 5) % speakers);
    const std::vector<Embedding> embeddings = NoisyVoices(speaker_of, speakers, 0.7f, speakers);
    const Labels labels = SeededClusterer().Cluster(embeddings, -1, -1, -1.0f);
    ASSERT_EQ(labels.size(), speaker_of.size());
    EXPECT_EQ(labels[0], 0);
    // Labels follow the speakers one to one.
    std::vector<int> label_of_speaker(speakers, -1);
    for (size_t i = 0; i < labels.size(); ++i) {
      int& label = label_of_speaker[speaker_of[i]];
      if (label == -1) label = labels[i];
      EXPECT_EQ(labels[i], label) << speakers << " speakers, segment " << i;
    }
    // The loop alone would accept two speakers sharing one label; the count of distinct labels
    // rules that out.
    EXPECT_EQ(UniqueLabels(labels).size(), static_cast<size_t>(speakers));
  }
}

TEST(SpectralClusterer, MergesClustersThatAreAlike) {
  Embedding a(kDimensions, 0.0f);
  Embedding b(kDimensions, 0.0f);
  a[0] = 1.0f;
  b[1] = 1.0f;
  EXPECT_THAT(SeededClusterer().Cluster(std::vector<Embedding>{b, a}, -1, -1, -1.0f),
              ElementsAre(0, 1));
  Embedding near_a = a;
  near_a[1] = 0.75f;  // cosine 0.8
  EXPECT_THAT(SeededClusterer().Cluster(std::vector<Embedding>{a, near_a}, -1, -1, -1.0f),
              ElementsAre(0, 0));
  EXPECT_THAT(SeededClusterer().Cluster(std::vector<Embedding>(5, a), -1, -1, -1.0f),
              ElementsAre(0, 0, 0, 0, 0));
}

TEST(SpectralClusterer, SurvivesDegenerateInput) {
  const Embedding zero(kDimensions, 0.0f);
  Embedding one(kDimensions, 0.0f);
  one[3] = 2.0f;
  // A zero embedding has no direction, so only the label count and the first label are checked,
  // not how the segments group.
  const Labels labels =
      SeededClusterer().Cluster(std::vector<Embedding>{zero, one, zero, one}, 20, -1, -1.0f);
  EXPECT_EQ(labels.size(), 4u);
  EXPECT_EQ(labels[0], 0);
  EXPECT_THAT(SeededClusterer().Cluster(std::vector<Embedding>{one}, -1, -1, -1.0f),
              ElementsAre(0));
  EXPECT_TRUE(SeededClusterer().Cluster({}, -1, -1, -1.0f).empty());

  SpectralClusterer stopped = SeededClusterer();
  // A stop requested beforehand still yields one label per segment, all 0, though the input holds
  // two voices.
  stopped.RequestStop();
  EXPECT_THAT(stopped.Cluster(NoisyVoices({0, 1, 0, 1}, 2, 0.9f, 1), -1, -1, -1.0f),
              ElementsAre(0, 0, 0, 0));
}

TEST(KMeans, FindsWellSeparatedGroupsWithTheSameSeedAlike) {
  FloatMatrix points(6, 2);
  const float coordinates[6][2] = {{0, 0}, {0, 1}, {10, 10}, {10, 11}, {20, 0}, {21, 0}};
  for (int i = 0; i < 6; ++i) {
    points(i, 0) = coordinates[i][0];
    points(i, 1) = coordinates[i][1];
  }
  FloatMatrix centres;
  Labels labels(6, 0);
  KMeans(points, 3, 11, centres, labels);
  EXPECT_EQ(labels[0], labels[1]);
  EXPECT_EQ(labels[2], labels[3]);
  EXPECT_EQ(labels[4], labels[5]);
  EXPECT_EQ(UniqueLabels(labels).size(), 3u);
  EXPECT_EQ(centres.rows(), 3u);
  Labels again(6, 0);
  // centres still holds the first run's result here, so equal labels also require that its old
  // content has no influence.
  KMeans(points, 3, 11, centres, again);
  EXPECT_EQ(again, labels);
}

}  // namespace
}  // namespace quorvelex
