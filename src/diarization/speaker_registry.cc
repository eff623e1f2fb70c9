#include "diarization/speaker_registry.h"

#include <algorithm>

#include "diarization/cluster_store.h"

namespace quorvelex {
namespace {

constexpr int kRecordSegments = 5;
constexpr uint32_t kMaxCapacity = 26214400;  // floats: 100 MiB

}  // namespace

void SpeakerRegistry::Set(const std::string& name, const std::vector<float>& embedding) {
  std::lock_guard guard(lock_);
  names_[name] = embedding;
}

void SpeakerRegistry::Clear() {
  std::lock_guard guard(lock_);
  names_.clear();
}

void SpeakerRegistry::Remove(const std::string& name) {
  std::lock_guard guard(lock_);
  names_.erase(name);
}

NameMatch SpeakerRegistry::Score(std::span<const float> embedding,
                                 std::map<std::string, float>& scores) {
  std::lock_guard guard(lock_);
  NameMatch best;
  best.enrolled = names_.size();
  for (const auto& [name, enrolled] : names_) {
    const float score = Cosine(embedding, enrolled, kStoredEmbeddingSize);
    scores[name] = score;
    if (score > best.score) {
      best.score = score;
      best.name = name;
    }
  }
  return best;
}

std::vector<NameFit> SpeakerRegistry::Fit(std::span<const std::vector<float>> embeddings) {
  std::lock_guard guard(lock_);
  std::vector<NameFit> fits;
  if (embeddings.empty()) return fits;
  const auto count = static_cast<float>(embeddings.size());
  std::vector<float> scores(embeddings.size());
  for (const auto& [name, enrolled] : names_) {
    float sum = 0.0f;
    for (size_t i = 0; i < embeddings.size(); ++i) {
      scores[i] = Cosine(embeddings[i], enrolled, kStoredEmbeddingSize);
      sum += scores[i];
    }
    const float mean = sum / count;
    float spread = 0.0f;
    for (const float score : scores) spread += (score - mean) * (score - mean);
    fits.push_back({name, mean, spread / count});
  }
  return fits;
}

int32_t SpeakerRegistry::GetRecord(uint8_t label, float* buffer, uint32_t capacity) {
  std::lock_guard guard(lock_);
  if (label < 1 || label > kLastSpeakerLabel) return -1;
  if (!available_.contains(label)) {
    requests_.insert(label);
    return -1;
  }
  if (buffer != nullptr && capacity >= kSpeakerRecordSize && capacity <= kMaxCapacity) {
    std::copy(records_[label - 1].begin(), records_[label - 1].end(), buffer);
  }
  return 0;
}

void SpeakerRegistry::AddToRecord(int32_t label, const float* statistics, float score) {
  std::lock_guard guard(lock_);
  if (label < 1 || label > kRows || available_.contains(static_cast<uint8_t>(label))) return;
  Record& record = records_[label - 1];
  if (statistics != nullptr) {
    for (int i = 0; i < kSpeakerRecordSize; ++i) record[i] += statistics[i];
  }
  record_scores_[label] += score;
  if (++record_segments_[label] != kRecordSegments) return;
  available_.insert(static_cast<uint8_t>(label));
  for (float& value : record) value /= kRecordSegments;
  record_scores_[label] /= kRecordSegments;
}

const float* SpeakerRegistry::TakeAnsweredRecord(int32_t label) {
  std::lock_guard guard(lock_);
  if (label < 1 || label > kLastSpeakerLabel) return nullptr;
  const auto key = static_cast<uint8_t>(label);
  if (!available_.contains(key) || requests_.erase(key) == 0) return nullptr;
  return records_[label - 1].data();
}

void SpeakerRegistry::ForgetRecords() {
  std::lock_guard guard(lock_);
  std::fill(records_.begin(), records_.end(), Record{});
  requests_.clear();
  available_.clear();
  record_segments_.clear();
  record_scores_.clear();
}

}  // namespace quorvelex
