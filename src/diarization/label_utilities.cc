#include "diarization/label_utilities.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "diarization/embedding_mean.h"
#include "diarization/label_alignment.h"
#include "quorvelex/diarization.h"

namespace quorvelex {
namespace {

constexpr int32_t kLongestMergedGap = 50;  // frames

}  // namespace

Labels UniqueLabels(std::span<const int32_t> labels) {
  Labels unique(labels.begin(), labels.end());
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  return unique;
}

Labels CompactLabels(std::span<const int32_t> labels) {
  Labels compact;
  LabelMap map;
  CompactLabelsWithMap(labels, compact, map);
  return compact;
}

void CompactLabelsWithMap(std::span<const int32_t> labels, Labels& compact, LabelMap& map) {
  compact.clear();
  map.clear();
  for (const int32_t label : labels) {
    compact.push_back(map.try_emplace(label, static_cast<int32_t>(map.size())).first->second);
  }
}

void GroupByLabel(std::span<const int32_t> labels, std::span<const Embedding> embeddings,
                  Labels& group_labels, std::vector<Embedding>& means) {
  const size_t n = std::min(labels.size(), embeddings.size());
  std::map<int32_t, std::vector<const Embedding*>> groups;
  for (size_t i = 0; i < n; ++i) groups[labels[i]].push_back(&embeddings[i]);
  EmbeddingMean mean;
  for (const auto& [label, members] : groups) {
    for (const Embedding* member : members) mean.Add(*member);
    group_labels.push_back(label);
    means.push_back(mean.Take());
  }
}

void AlignLabelPrefixes(Labels& reference, std::span<const int32_t> labels) {
  while (reference.size() < labels.size())
    AlignLabels(reference, labels.first(reference.size() + 1));
}

void LabelsToSegments(std::span<const int32_t> labels, std::span<const SegmentRange> ranges,
                      std::vector<LabelSegment>& segments) {
  if (labels.size() != ranges.size() || labels.empty()) return;
  const size_t first = segments.size();
  for (size_t i = 0; i < labels.size(); ++i) {
    const LabelSegment c = {ranges[i].start_frame, ranges[i].end_frame, labels[i] + 1};
    if (segments.size() == first) {
      segments.push_back(c);
      continue;
    }
    LabelSegment& p = segments.back();
    if (c.label == p.label) {
      if (c.start_frame <= p.end_frame) {
        p.end_frame = c.end_frame;
      } else {
        segments.push_back(c);
      }
    } else if (c.start_frame < p.end_frame) {
      const int32_t middle = static_cast<int32_t>((int64_t{p.end_frame} + c.start_frame) / 2);
      p.end_frame = middle;
      segments.push_back({middle, c.end_frame, c.label});
    } else {
      segments.push_back(c);
    }
  }
}

std::vector<LabelSegment> MergeSegments(std::span<const LabelSegment> segments) {
  std::vector<LabelSegment> merged;
  if (segments.empty()) return merged;
  LabelSegment current = segments.front();
  for (const LabelSegment& s : segments.subspan(1)) {
    if (s.label == current.label &&
        int64_t{s.start_frame} - current.end_frame <= kLongestMergedGap) {
      current.end_frame = s.end_frame;
    } else {
      merged.push_back(current);
      current = s;
    }
  }
  merged.push_back(current);
  return merged;
}

LabelMap MapLabels(std::span<const int32_t> new_labels, std::span<const int32_t> old_labels,
                   std::span<const SegmentRange> ranges) {
  LabelMap result;
  const size_t n = std::min({new_labels.size(), old_labels.size(), ranges.size()});
  const std::set<int32_t> fresh_labels(new_labels.begin(), new_labels.end());
  std::map<std::pair<int32_t, int32_t>, int64_t> shared;  // (new, old) -> frames
  std::set<int32_t> old_seen;
  bool any_known = false;
  for (size_t i = 0; i < n; ++i) {
    if (old_labels[i] == DiarizationLabel::Undetermined) continue;
    any_known = true;
    const int64_t frames = int64_t{ranges[i].end_frame} - ranges[i].start_frame;
    if (frames < 0) continue;
    shared[{new_labels[i], old_labels[i]}] += frames;
    old_seen.insert(old_labels[i]);
  }
  if (!any_known) {
    for (const int32_t label : fresh_labels) result[label] = label + 1;
    return result;
  }

  int32_t next = old_seen.empty() ? 1 : *old_seen.rbegin() + 1;
  std::vector<std::tuple<int64_t, int32_t, int32_t>> candidates;
  candidates.reserve(shared.size());
  for (const auto& [pair, frames] : shared)
    candidates.emplace_back(frames, pair.first, pair.second);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
  std::set<int32_t> used;
  for (const auto& [frames, new_label, old_label] : candidates) {
    if (result.contains(new_label) || used.contains(old_label)) continue;
    result[new_label] = old_label;
    used.insert(old_label);
  }
  for (const int32_t label : fresh_labels) {
    if (!result.contains(label)) result[label] = next++;
  }
  return result;
}

}  // namespace quorvelex
