// Label sequences, one label per analysed segment in the order of analysis, and the timed segments
// made from them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace quorvelex {

using Labels = std::vector<int32_t>;
using LabelMap = std::map<int32_t, int32_t>;
using Embedding = std::vector<float>;

// 10 ms frames: the first of a segment and the one after its last.
struct SegmentRange {
  int32_t start_frame;
  int32_t end_frame;

  friend bool operator==(const SegmentRange&, const SegmentRange&) = default;
};

// A stretch of frames [start, end) given to one 1-based label.
struct LabelSegment {
  int32_t start_frame;
  int32_t end_frame;
  int32_t label;

  friend bool operator==(const LabelSegment&, const LabelSegment&) = default;
};

// The distinct labels, ascending.
Labels UniqueLabels(std::span<const int32_t> labels);

// The labels numbered 0, 1, 2, ... in order of first appearance, and the map from the old labels.
Labels CompactLabels(std::span<const int32_t> labels);
void CompactLabelsWithMap(std::span<const int32_t> labels, Labels& compact, LabelMap& map);

// Appends each distinct label, ascending, and the mean of its embeddings. Labels beyond the
// embeddings, or embeddings beyond the labels, are ignored.
void GroupByLabel(std::span<const int32_t> labels, std::span<const Embedding> embeddings,
                  Labels& group_labels, std::vector<Embedding>& means);

// Extends `reference` to the length of `labels`, one element at a time, each translated into the
// reference's numbering as its prefix of `labels` sees it.
void AlignLabelPrefixes(Labels& reference, std::span<const int32_t> labels);

// Appends the segments of `labels` as 1-based label segments: a label's neighbours are joined, and
// where two labels overlap they meet halfway. Nothing unless the spans are alike and not empty.
void LabelsToSegments(std::span<const int32_t> labels, std::span<const SegmentRange> ranges,
                      std::vector<LabelSegment>& segments);

// Joins consecutive segments of one label with at most 50 frames between them.
std::vector<LabelSegment> MergeSegments(std::span<const LabelSegment> segments);

// For each label of a new labelling, the old label that it continues: the pairs sharing the most
// frames first, then fresh labels above the old ones. Old labels that are Undetermined are not
// matched; with none left, label L maps to L + 1.
LabelMap MapLabels(std::span<const int32_t> new_labels, std::span<const int32_t> old_labels,
                   std::span<const SegmentRange> ranges);

}  // namespace quorvelex
