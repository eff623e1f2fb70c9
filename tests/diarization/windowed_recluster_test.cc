#include "diarization/windowed_recluster.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diarization/cluster_store.h"
#include "scripted_meeting.h"
#include "synthetic_voices.h"

namespace quorvelex {
namespace {

using test::kVoiceDimensions;
using test::NoisyVoices;
using test::SeededClusterer;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::SizeIs;

// Two voices of this cosine give about 0.7 between two segments of one speaker.
const float kVoiceCosine = std::sqrt(0.7f);

Embedding Axis(int axis, float length = 1.0f) {
  Embedding e(kVoiceDimensions, 0.0f);
  e[axis] = length;
  return e;
}

Embedding Sum(const Embedding& a, const Embedding& b) {
  Embedding sum = a;
  for (size_t t = 0; t < sum.size(); ++t) sum[t] += b[t];
  return sum;
}

// The window of `count` segments from `first` on.
std::vector<Embedding> Slice(const std::vector<Embedding>& meeting, size_t first, size_t count) {
  return {meeting.begin() + std::ptrdiff_t(first), meeting.begin() + std::ptrdiff_t(first + count)};
}

// Appends a window with the labels of its own clustering, as the re-clustering thread does.
void AppendClusteredWindow(WindowHistory& history, std::vector<Embedding> window,
                           const SpectralClusterer& clusterer) {
  history.label_history.push_back(clusterer.Cluster(window, 20, -1, -1.0f));
  history.embedding_history.push_back(std::move(window));
}

// Each window cluster's positions in the window and their embeddings.
struct ClusterView {
  std::vector<int32_t> positions;
  std::vector<Embedding> embeddings;
};

// The representatives kept for `window`, grouped by window label, in the order kept.
std::map<int32_t, ClusterView> KeptClusters(const WindowHistory& history, size_t window) {
  std::map<int32_t, ClusterView> kept;
  const Labels& positions = history.rep_indices[window];
  for (size_t j = 0; j < positions.size(); ++j) {
    ClusterView& view = kept[history.label_history[window][positions[j]]];
    view.positions.push_back(positions[j]);
    view.embeddings.push_back(history.embedding_history[window][j]);
  }
  return kept;
}

TEST(RepresentativeQuota, SharesTheJointClusteringAmongWindowClusters) {
  const std::vector<std::pair<size_t, int32_t>> cases = {{0, 50},  {1, 50},  {10, 50}, {11, 45},
                                                         {100, 5}, {250, 2}, {251, 1}, {600, 1}};
  for (const auto& [window_clusters, quota] : cases) {
    EXPECT_EQ(RepresentativeQuota(window_clusters), quota) << window_clusters << " clusters";
  }
}

TEST(SelectRepresentatives, AppendsTheClosestToTheMeanBestFirst) {
  // Scores -1, 0 (a zero embedding), 1 and cos 45°.
  const std::vector<Embedding> embeddings = {Axis(0, -1.0f), Embedding(kVoiceDimensions, 0.0f),
                                             Axis(0, 2.0f), Sum(Axis(0), Axis(1))};
  const Labels ids = {10, 11, 12, 13};
  std::vector<Embedding> out = {Axis(5)};
  Labels out_ids = {99};
  Embedding mean = Axis(0);
  SelectRepresentatives(embeddings, ids, &out, &out_ids, &mean, 3, true);
  EXPECT_THAT(out_ids, ElementsAre(99, 12, 13, 11));
  ASSERT_THAT(out, SizeIs(4));
  EXPECT_EQ(out[1], embeddings[2]);
  EXPECT_EQ(mean, Axis(0));

  // A count beyond the embeddings takes them all; ids beyond the embeddings are not used.
  out_ids.clear();
  SelectRepresentatives(embeddings, Labels{20, 21}, &out, &out_ids, &mean, 50, true);
  EXPECT_THAT(out_ids, ElementsAre(21, 20));
  out_ids.clear();
  SelectRepresentatives(embeddings, ids, &out, &out_ids, &mean, 0, true);
  EXPECT_THAT(out_ids, IsEmpty());

  // Without a given mean, the mean of the embeddings replaces it.
  mean = {7.0f};
  SelectRepresentatives(std::vector<Embedding>{Axis(0), Axis(1)}, Labels{0, 1}, &out, &out_ids,
                        &mean, 1, false);
  Embedding expected(kVoiceDimensions, 0.0f);
  expected[0] = expected[1] = 0.5f;
  EXPECT_EQ(mean, expected);
  SelectRepresentatives({}, {}, &out, &out_ids, &mean, 1, false);
  EXPECT_THAT(mean, IsEmpty());
}

TEST(SelectRepresentatives, ScoresAgainstAZeroOrEmptyMeanAsZero) {
  const std::vector<Embedding> embeddings = NoisyVoices({0, 1, 2}, 3, 0.9f, 3);
  for (Embedding mean : {Embedding(kVoiceDimensions, 0.0f), Embedding()}) {
    std::vector<Embedding> out;
    Labels out_ids;
    SelectRepresentatives(embeddings, Labels{0, 1, 2}, &out, &out_ids, &mean, 2, true);
    ASSERT_THAT(out_ids, SizeIs(2));
    EXPECT_NE(out_ids[0], out_ids[1]);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], embeddings[out_ids[i]]);
  }
  // Non-finite embeddings score NaN and rank last, and the sort stays well-defined.
  std::vector<Embedding> with_nan = NoisyVoices(std::vector<int>(64, 0), 1, 0.9f, 4);
  Labels ids(with_nan.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    ids[i] = static_cast<int32_t>(i);
    if (i % 2 == 0) with_nan[i][i] = std::numeric_limits<float>::quiet_NaN();
  }
  std::vector<Embedding> out;
  Labels out_ids;
  Embedding mean = with_nan[1];
  SelectRepresentatives(with_nan, ids, &out, &out_ids, &mean, 32, true);
  ASSERT_THAT(out_ids, SizeIs(32));
  for (const int32_t id : out_ids) EXPECT_EQ(id % 2, 1);
  // Cosine's floor keeps a zero norm from dividing by 0.
  EXPECT_EQ(Cosine(Embedding(kVoiceDimensions, 0.0f), embeddings[0]), 0.0f);
}

// Three speakers with window labels 5, 2 and 9, the last with fewer segments than the quota.
struct FirstWindow {
  std::vector<int> speakers;
  Labels labels;
  std::vector<Embedding> embeddings;
};

FirstWindow MakeFirstWindow() {
  FirstWindow window;
  const int32_t label_of_speaker[] = {5, 2, 9};
  for (int i = 0; i < kWindowSegments; ++i) {
    window.speakers.push_back(i % 50 < 3 ? 2 : i % 2);  // 30 segments of speaker 2
    window.labels.push_back(label_of_speaker[window.speakers.back()]);
  }
  window.embeddings = NoisyVoices(window.speakers, 3, kVoiceCosine, 11);
  return window;
}

TEST(WindowedRecluster, FirstWindowKeepsItsLabelsAndItsBestRepresentatives) {
  const FirstWindow window = MakeFirstWindow();
  WindowHistory history;
  history.label_history.push_back(window.labels);
  history.embedding_history.push_back(window.embeddings);
  Labels labels = {1, 2, 3};
  Recluster(&labels, history, false, SeededClusterer());

  EXPECT_EQ(labels, window.labels);
  EXPECT_THAT(history.cluster_ids, ElementsAre(ElementsAre(2, 5, 9)));
  ASSERT_THAT(history.cluster_means, SizeIs(1));
  ASSERT_THAT(history.embedding_history, SizeIs(1));
  EXPECT_THAT(history.embedding_history[0], SizeIs(50 + 50 + 30));
  ASSERT_THAT(history.rep_indices, ElementsAre(SizeIs(130)));
  // Cluster by cluster in the order of the cluster list.
  const Labels& positions = history.rep_indices[0];
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end(), [&](int32_t a, int32_t b) {
    return window.labels[a] < window.labels[b];
  }));

  for (const auto& [label, kept] : KeptClusters(history, 0)) {
    std::vector<Embedding> members;
    for (size_t p = 0; p < window.labels.size(); ++p) {
      if (window.labels[p] == label) members.push_back(window.embeddings[p]);
    }
    const Embedding& mean = history.cluster_means[0].at(label);
    ASSERT_THAT(mean, SizeIs(kVoiceDimensions));
    float sum = 0.0f;
    for (const Embedding& member : members) sum += member[7];
    EXPECT_NEAR(mean[7], sum / float(members.size()), 1e-5f);

    EXPECT_THAT(kept.positions, SizeIs(std::min<size_t>(50, members.size())));
    float worst_kept = 2.0f;
    float previous = 2.0f;
    for (size_t j = 0; j < kept.positions.size(); ++j) {
      EXPECT_EQ(kept.embeddings[j], window.embeddings[kept.positions[j]]);
      const float score = Cosine(mean, kept.embeddings[j]);
      EXPECT_LE(score, previous) << "best first";
      previous = score;
      worst_kept = std::min(worst_kept, score);
    }
    for (size_t p = 0; p < window.labels.size(); ++p) {
      const bool kept_p = std::find(kept.positions.begin(), kept.positions.end(), int32_t(p)) !=
                          kept.positions.end();
      if (window.labels[p] == label && !kept_p) {
        EXPECT_LE(Cosine(mean, window.embeddings[p]), worst_kept);
      }
    }
  }
}

TEST(WindowedRecluster, RepresentativesOnlyShrinkAndKeepTheBestScoring) {
  const FirstWindow first = MakeFirstWindow();
  WindowHistory history;
  history.label_history.push_back(first.labels);
  history.embedding_history.push_back(first.embeddings);
  const SpectralClusterer clusterer = SeededClusterer();
  Labels labels;
  Recluster(&labels, history, false, clusterer);
  const WindowHistory before = history;

  // Twenty window clusters of 25 segments: 23 in all, so each keeps 500 / 23 = 21.
  std::vector<int> speakers;
  for (int i = 0; i < kWindowSegments; ++i) speakers.push_back(i % 20);
  history.label_history.emplace_back(speakers.begin(), speakers.end());
  history.embedding_history.push_back(NoisyVoices(speakers, 20, kVoiceCosine, 12));
  Recluster(&labels, history, true, clusterer);

  EXPECT_THAT(labels, SizeIs(kWindowSegments + 300));
  EXPECT_EQ(history.cluster_ids[0], before.cluster_ids[0]);
  EXPECT_EQ(history.cluster_means[0], before.cluster_means[0]);
  EXPECT_THAT(history.cluster_ids[1], SizeIs(20));
  EXPECT_THAT(history.rep_indices[1], SizeIs(20 * 21));
  const auto was_kept = KeptClusters(before, 0);
  for (const auto& [label, kept] : KeptClusters(history, 0)) {
    // The 21 best of those kept before, by the mean of the first call.
    const ClusterView& earlier = was_kept.at(label);
    ASSERT_THAT(kept.positions, SizeIs(21));
    EXPECT_THAT(kept.positions,
                ElementsAreArray(earlier.positions.begin(), earlier.positions.begin() + 21));
  }
}

TEST(WindowedRecluster, JointClusteringLinksTheWindowsOfAMeeting) {
  constexpr int kSpeakers = 4;
  constexpr int kSegments = 1220;
  const std::vector<int> truth = test::MakeMeeting(kSpeakers, kSegments, 5).speakers;
  const std::vector<Embedding> meeting = NoisyVoices(truth, kSpeakers, kVoiceCosine, 5);
  const SpectralClusterer clusterer = SeededClusterer();

  WindowHistory history;
  Labels labels;
  for (size_t w = 0; w < 3; ++w) {
    AppendClusteredWindow(history, Slice(meeting, 300 * w, kWindowSegments), clusterer);
    Recluster(&labels, history, history.label_history.size() != 1, clusterer);
    ASSERT_THAT(labels, SizeIs(kWindowSegments + 300 * w));
    EXPECT_EQ(test::BestMappingAccuracy(std::span(truth).first(labels.size()), labels), 1.0)
        << "window " << w;
    EXPECT_THAT(UniqueLabels(labels), SizeIs(kSpeakers));
  }

  // The final pass over 1220 segments: its window is the last 500, of which 120 are new.
  WindowHistory final_history = history;
  AppendClusteredWindow(final_history, Slice(meeting, kSegments - kWindowSegments, kWindowSegments),
                        clusterer);
  ReclusterFinal(&labels, final_history, 120, true, clusterer);
  ASSERT_THAT(labels, SizeIs(kSegments));
  EXPECT_EQ(test::BestMappingAccuracy(truth, labels), 1.0);
  EXPECT_THAT(UniqueLabels(labels), SizeIs(kSpeakers));

  // A final pass at 1100 segments adds no segment beyond the last window's.
  AppendClusteredWindow(history, Slice(meeting, 1100 - kWindowSegments, kWindowSegments),
                        clusterer);
  ReclusterFinal(&labels, history, 0, true, clusterer);
  ASSERT_THAT(labels, SizeIs(1100));
  EXPECT_EQ(test::BestMappingAccuracy(std::span(truth).first(1100), labels), 1.0);
}

TEST(WindowedRecluster, TiedVoteGoesToTheSmallerLabelAndKeysAreWindowed) {
  // Window 0: voice B only. Window 1 (216 segments, of which 16 are its own): voice B under window
  // label 1, voice A under window label 0, and window label 2 split 3 to 3 between A and
  // (noisier) B.
  const Embedding a = Axis(0);
  const Embedding b = Axis(1);
  WindowHistory history;
  history.label_history.push_back({0, 0, 0, 0});
  history.embedding_history.emplace_back(4, b);
  const SpectralClusterer clusterer = SeededClusterer();
  Labels labels;
  Recluster(&labels, history, false, clusterer);
  Labels window(200, 1);
  std::vector<Embedding> embeddings(200, b);
  for (int i = 0; i < 3; ++i) {
    window.push_back(2);
    embeddings.push_back(a);
  }
  for (int i = 0; i < 3; ++i) {
    window.push_back(2);
    embeddings.push_back(Sum(b, Axis(10 + i, 0.5f)));
  }
  window.insert(window.end(), 10, 0);
  embeddings.insert(embeddings.end(), 10, a);
  history.label_history.push_back(window);
  history.embedding_history.push_back(embeddings);

  // B is seen first and becomes joint label 0, A label 1. In the split cluster A's
  // representatives come first, yet the tie goes to label 0; window label 0 is B in window 0 and A
  // in window 1.
  Recluster(&labels, history, true, clusterer);
  Labels expected(4 + 6, 0);
  expected.insert(expected.end(), 10, 1);
  EXPECT_EQ(labels, expected);
  EXPECT_EQ(history.embedding_history[1][60], a) << "A first in the split cluster";
}

TEST(WindowedRecluster, SurvivesMalformedHistories) {
  const SpectralClusterer clusterer = SeededClusterer();
  WindowHistory empty;
  Labels labels = {4};
  Recluster(&labels, empty, true, clusterer);
  EXPECT_THAT(labels, IsEmpty());
  EXPECT_THAT(empty.cluster_ids, IsEmpty());

  // A null result changes nothing.
  WindowHistory one;
  one.label_history.push_back({0, 1});
  one.embedding_history.push_back({Axis(0), Axis(1)});
  Recluster(nullptr, one, false, clusterer);
  EXPECT_THAT(one.cluster_ids, IsEmpty());

  // Older windows whose entries are missing or point outside the window, and a newest window with
  // fewer embeddings than labels: no representative at all, so every segment gets 0.
  WindowHistory broken;
  broken.label_history = {Labels(300, 3), Labels(kWindowSegments, 1)};
  broken.embedding_history = {{Axis(0)}};
  broken.rep_indices = {{-1, 999}};
  broken.cluster_ids = {{3}};
  ReclusterFinal(&labels, broken, 30, true, clusterer);
  EXPECT_EQ(labels, Labels(300 + 30, 0));
  EXPECT_THAT(broken.embedding_history, ElementsAre(IsEmpty(), IsEmpty()));
  EXPECT_THAT(broken.rep_indices, SizeIs(2));
  EXPECT_THAT(broken.cluster_means, SizeIs(2));
  EXPECT_THAT(broken.cluster_ids, ElementsAre(ElementsAre(3), IsEmpty()));

  // The newest window's extra labels have no embedding; the rest still vote.
  broken.label_history.push_back(Labels(kWindowSegments, 0));
  broken.embedding_history.emplace_back(100, Axis(2));
  Recluster(&labels, broken, true, clusterer);
  EXPECT_EQ(labels, Labels(300 + 300 + 300, 0));
  EXPECT_THAT(broken.rep_indices.back(), SizeIs(50));
}

}  // namespace
}  // namespace quorvelex
