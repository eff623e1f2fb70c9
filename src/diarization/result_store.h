// The collections that GetResult hands over, filled by the segment reports.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "quorvelex/diarization.h"

namespace quorvelex {

class ResultStore {
 public:
  // Everything collected since the previous call, with the running statistics of the speaker
  // labels that were scored against enrolled names in that time; the statistics stay.
  DiarizationResult Take();
  void Clear();

  std::mutex lock;
  std::map<int32_t, SpeakerLabelStats> speaker_stats;
  DiarizationResult collected;  // all but speaker_stats
};

}  // namespace quorvelex
