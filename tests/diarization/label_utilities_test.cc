#include "diarization/label_utilities.h"

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvelex {
namespace {

using testing::ElementsAre;
using testing::Pair;

TEST(LabelUtilities, NumbersAndGroupsLabels) {
  const Labels labels = {5, 3, 5, 7};
  EXPECT_THAT(UniqueLabels(labels), ElementsAre(3, 5, 7));
  EXPECT_THAT(CompactLabels(labels), ElementsAre(0, 1, 0, 2));
  Labels compact = {9, 9};
  LabelMap map = {{1, 1}};
  CompactLabelsWithMap(labels, compact, map);
  EXPECT_THAT(compact, ElementsAre(0, 1, 0, 2));
  EXPECT_THAT(map, ElementsAre(Pair(3, 1), Pair(5, 0), Pair(7, 2)));

  Labels groups;
  std::vector<Embedding> means;
  GroupByLabel(Labels{2, 0, 2, 2}, std::vector<Embedding>{{1, 2}, {3, 4}, {5, 6}}, groups, means);
  EXPECT_THAT(groups, ElementsAre(0, 2));
  EXPECT_THAT(means, ElementsAre(ElementsAre(3, 4), ElementsAre(3, 4)));
  // A member shorter than the group's first is read only as far as it goes.
  groups.clear();
  means.clear();
  GroupByLabel(Labels{1, 1}, std::vector<Embedding>{{2, 4, 6}, {2}}, groups, means);
  EXPECT_THAT(means, ElementsAre(ElementsAre(2, 2, 3)));
}

TEST(LabelUtilities, AlignsEachLongerPrefix) {
  Labels reference;
  AlignLabelPrefixes(reference, Labels{7, 7, 3, 3, 7, 8});
  EXPECT_THAT(reference, ElementsAre(0, 0, 1, 1, 0, 2));
  // A renumbered clustering keeps the reference's names, and its first entries are never changed.
  AlignLabelPrefixes(reference, Labels{1, 1, 0, 0, 1, 2, 0, 1});
  EXPECT_THAT(reference, ElementsAre(0, 0, 1, 1, 0, 2, 1, 0));
  AlignLabelPrefixes(reference, Labels{4});
  EXPECT_EQ(reference.size(), 8u);
}

TEST(LabelUtilities, TurnsLabelsIntoMergedSegments) {
  std::vector<LabelSegment> segments = {{1, 2, 3}};
  LabelsToSegments(Labels{0, 0, 1}, std::vector<SegmentRange>{{0, 100}, {150, 300}, {280, 400}},
                   segments);
  EXPECT_THAT(segments, ElementsAre(LabelSegment{1, 2, 3}, LabelSegment{0, 100, 1},
                                    LabelSegment{150, 290, 1}, LabelSegment{290, 400, 2}));
  LabelsToSegments(Labels{0}, std::vector<SegmentRange>{}, segments);
  EXPECT_EQ(segments.size(), 4u);

  // Gaps of 50 frames close; 51 do not; other labels never join.
  const std::vector<LabelSegment> close = {{0, 100, 1}, {150, 290, 1}, {290, 400, 2}};
  EXPECT_THAT(MergeSegments(close),
              ElementsAre(LabelSegment{0, 290, 1}, LabelSegment{290, 400, 2}));
  const std::vector<LabelSegment> apart = {{0, 100, 1}, {151, 290, 1}, {291, 400, 2}};
  EXPECT_EQ(MergeSegments(apart).size(), 3u);
  EXPECT_TRUE(MergeSegments({}).empty());
}

TEST(LabelUtilities, MapsNewLabelsOntoTheOldOnesTheyShareMostWith) {
  EXPECT_THAT(MapLabels(Labels{0, 0, 1}, Labels{3, 3, 3},
                        std::vector<SegmentRange>{{0, 100}, {100, 200}, {200, 500}}),
              ElementsAre(Pair(0, 4), Pair(1, 3)));
  // Nothing known: every label moves up by one, even beyond the shortest list.
  EXPECT_THAT(MapLabels(Labels{0, 2, 1}, Labels{254, 254}, std::vector<SegmentRange>{{0, 1}}),
              ElementsAre(Pair(0, 1), Pair(1, 2), Pair(2, 3)));
  // Known but with a backward range: no candidate, and fresh labels from 1.
  EXPECT_THAT(
      MapLabels(Labels{1, 0}, Labels{254, 6}, std::vector<SegmentRange>{{0, 100}, {300, 200}}),
      ElementsAre(Pair(0, 1), Pair(1, 2)));
}

}  // namespace
}  // namespace quorvelex
