// Scripted meetings played through the module, and what a test reads of their reports.
#pragma once

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <vector>

#include "diarization/time_anchors.h"
#include "quorvelex/diarization.h"
#include "recording_observer.h"
#include "scripted_analyser.h"

namespace quorvelex::test {

// Plays the meeting, waiting for each segment's analysis so that the 3 s queue never overflows;
// `already` segments were analysed before.
template <class Module>
void PlayMeeting(Module& module, RecordingObserver& observer, const ScriptedMeeting& meeting,
                 size_t already = 0) {
  for (size_t i = 0; i < meeting.speakers.size(); ++i) {
    FeedFrames(module, meeting.lengths[i], int16_t((meeting.speakers[i] + 1) * kScriptedLevelStep),
               0.9f);
    FeedFrames(module, kPauseFrames, 0, 0.0f);
    observer.WaitForAnalysed(already + i + 1);
  }
}

// The re-clustering thread's reports folded into one timeline: each report replaces what the
// timeline held from its first segment on.
inline std::vector<DiarizationSegment> FoldReports(
    const std::vector<std::vector<DiarizationSegment>>& reports) {
  std::vector<DiarizationSegment> timeline;
  for (const std::vector<DiarizationSegment>& report : reports) {
    if (report.empty()) continue;
    std::erase_if(timeline, [&](const DiarizationSegment& segment) {
      return segment.start_time >= report.front().start_time;
    });
    timeline.insert(timeline.end(), report.begin(), report.end());
  }
  return timeline;
}

// Without a host clock, a frame's time is its number at 10 ms a frame.
inline uint64_t TimeOfFrame(uint32_t frame) { return FrameToTime(frame, {}); }

// Whether the reports cover the last analysed segment, so that no label can change any more.
inline bool CoversLastSegment(const RecordingObserver& observer) {
  if (observer.analysed.empty() || observer.reports.empty()) return false;
  const std::vector<DiarizationSegment> timeline = FoldReports(observer.reports);
  return !timeline.empty() &&
         timeline.back().end_time >= TimeOfFrame(observer.analysed.back().end_frame + 1);
}

// The final label of each analysed segment: that of the reported segment holding its middle, or
// -1 where none does.
inline std::vector<int32_t> FinalLabels(const RecordingObserver& observer) {
  const std::vector<DiarizationSegment> timeline = FoldReports(observer.reports);
  std::vector<int32_t> labels;
  for (const DiarizationLabelRecord& record : observer.analysed) {
    const uint64_t middle = TimeOfFrame((record.start_frame + record.end_frame + 1) / 2);
    int32_t label = -1;
    for (const DiarizationSegment& segment : timeline) {
      if (segment.start_time <= middle && middle < segment.end_time) label = segment.label;
    }
    labels.push_back(label);
  }
  return labels;
}

// The share of `labels` that the best one-to-one mapping onto `truth` gets right.
inline double BestMappingAccuracy(std::span<const int> truth, std::span<const int32_t> labels) {
  std::map<int32_t, std::map<int, int>> counts;
  for (size_t i = 0; i < std::min(truth.size(), labels.size()); ++i) ++counts[labels[i]][truth[i]];
  // Greedy over the largest overlaps, which is the best mapping when clusters are clean.
  std::vector<std::tuple<int, int32_t, int>> cells;
  for (const auto& [label, row] : counts) {
    for (const auto& [speaker, count] : row) cells.emplace_back(count, label, speaker);
  }
  std::sort(cells.rbegin(), cells.rend());
  std::map<int32_t, int> mapped_labels;
  std::map<int, int32_t> mapped_speakers;
  int right = 0;
  for (const auto& [count, label, speaker] : cells) {
    if (mapped_labels.contains(label) || mapped_speakers.contains(speaker)) continue;
    mapped_labels[label] = speaker;
    mapped_speakers[speaker] = label;
    right += count;
  }
  return truth.empty() ? 0.0 : double(right) / double(truth.size());
}

}  // namespace quorvelex::test
