// The enrolled names with their embeddings, and the per-speaker statistics records, which host
// threads read and change while the segmentation thread fills them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "quorvelex/diarization.h"

namespace quorvelex {

// Speaker labels run from 1 to this one; each has a statistics record.
inline constexpr int32_t kLastSpeakerLabel = 240;

// The enrolled name that a segment's embedding matches best; the first of equal scores wins.
struct NameMatch {
  float score = -1.0f;
  std::string name;
  size_t enrolled = 0;  // names in the registry
};

// How well one enrolled name fits a set of embeddings: the mean and variance of their cosines.
struct NameFit {
  std::string name;
  float mean;
  float variance;
};

class SpeakerRegistry {
 public:
  static constexpr int kRows = 256;

  SpeakerRegistry() : records_(kRows) {}

  void Set(const std::string& name, const std::vector<float>& embedding);
  void Clear();
  void Remove(const std::string& name);
  // Scores `embedding` against every name, and writes each score into `scores`.
  NameMatch Score(std::span<const float> embedding, std::map<std::string, float>& scores);
  // Every name's fit to `embeddings`, in name order.
  std::vector<NameFit> Fit(std::span<const std::vector<float>> embeddings);

  // 0 and a copy when `label`'s record is complete, else -1 and a request for it.
  int32_t GetRecord(uint8_t label, float* buffer, uint32_t capacity);
  // Adds a clean segment's statistics to speaker `label`'s record; the fifth completes it.
  void AddToRecord(int32_t label, const float* statistics, float score);
  // The record of `label` if it is complete and was asked for; the request is then answered.
  const float* TakeAnsweredRecord(int32_t label);
  // A new meeting keeps the names and forgets the records.
  void ForgetRecords();

 private:
  using Record = std::array<float, kSpeakerRecordSize>;

  std::mutex lock_;
  std::map<std::string, std::vector<float>> names_;
  std::vector<Record> records_;  // speaker label l in row l - 1
  std::set<uint8_t> requests_;
  std::set<uint8_t> available_;
  std::map<int32_t, int32_t> record_segments_;
  std::map<int32_t, float> record_scores_;
};

}  // namespace quorvelex
