// One observer for every module interface. Workers call it, so it only counts, with atomics, and
// reads what it is handed as far as the contract says it goes, so that the sanitizers see a record
// that is short.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "quorvelex/classifier.h"
#include "quorvelex/denoise.h"
#include "quorvelex/diarization.h"
#include "quorvelex/light_zero_pai.h"
#include "quorvelex/lipsync.h"
#include "quorvelex/speaker_embedding.h"

namespace quorvelex::test {

// Sums what it reads, so that the reads cannot be left out.
class Reader {
 public:
  void Read(const float* values, int count) {
    if (values == nullptr) return;
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) sum += values[i] == values[i] ? 0.0f : 1.0f;
    seen_.fetch_add(static_cast<int>(sum) + 1, std::memory_order_relaxed);
  }
  void Count() { seen_.fetch_add(1, std::memory_order_relaxed); }
  void Add(int value) { seen_.fetch_add(value == 0 ? 1 : 2, std::memory_order_relaxed); }
  int seen() const { return seen_.load(); }

 private:
  std::atomic<int> seen_{0};
};

class EveryObserver final : public BinaryDetectorObserver,
                            public IDenoiseFeatureSink,
                            public LipsyncObserver,
                            public OpenMicSpeakerEmbCallback,
                            public LightZeroPAIObserver,
                            public SpeakerDiarizationObserver {
 public:
  // The light detector's observer may call the module from its worker.
  std::atomic<ILightZeroPAI*> light_zero_pai{nullptr};

  void OnHoldChanged(uint32_t) override { reader_.Count(); }
  void OnDetected() override { reader_.Count(); }

  void OnEncoderFeatures(const float* first, const float* second, const float* third,
                         const float* fourth) override {
    for (const float* features : {first, second, third, fourth}) reader_.Read(features, 160);
  }

  void OnLipsyncResult(int32_t) override { reader_.Count(); }

  void OnSpeakerEmbedding(const float* embedding) override {
    reader_.Read(embedding, kSpeakerEmbeddingSize);
  }

  void OnActivated(int32_t) override {
    ILightZeroPAI* module = light_zero_pai.load();
    if (module == nullptr) return;
    LightZeroPAIStatus status;
    module->GetInfo(&status);
    reader_.Count();
  }

  void OnSegmentLabel(const DiarizationLabelRecord* record, uint64_t* time_io) override {
    if (record != nullptr) reader_.Add(record->label);
    if (time_io != nullptr) *time_io = 0;
  }
  void OnLabelInterval(uint64_t, uint64_t, int32_t, int32_t) override { reader_.Count(); }
  void OnSegments(const std::vector<DiarizationSegment>* segments,
                  const std::vector<DiarizationSegment>* label_changes) override {
    for (const auto* list : {segments, label_changes}) {
      if (list != nullptr) reader_.Add(static_cast<int>(list->size()));
    }
  }
  void OnSpeakerInfo(const DiarizationSpeakerInfo* info) override { ReadInfo(info, 0); }
  void OnSpeakerEmbedding(const DiarizationSpeakerInfo* info) override {
    ReadInfo(info, kDiarizationEmbeddingSize);
  }
  void OnSpeakerRecord(const DiarizationSpeakerInfo* info) override {
    ReadInfo(info, kSpeakerRecordSize);
  }
  void OnSpeakerNameCleared(const DiarizationSpeakerInfo* info) override { ReadInfo(info, 0); }
  void OnCoreMLStatus(int32_t, int64_t) override { reader_.Count(); }
  void Reserved() override {}
  void OnCoreMLInUse(bool) override { reader_.Count(); }
  void GetCurrentTime(uint64_t* time_out) override {
    if (time_out != nullptr) *time_out = 0;
  }

  // Calls and values seen, more than zero once anything was reported.
  int seen() const { return reader_.seen(); }

 private:
  void ReadInfo(const DiarizationSpeakerInfo* info, int floats) {
    if (info == nullptr) return;
    reader_.Read(info->data, floats);
    reader_.Add(static_cast<int>(info->name.size()));
  }

  Reader reader_;
};

}  // namespace quorvelex::test
