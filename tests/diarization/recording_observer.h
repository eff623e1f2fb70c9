// An observer that keeps what the diarization module reports, and lets a test wait for it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quorvelex/diarization.h"

namespace quorvelex::test {

// Collects what the module reports, and lets a test wait for it.
class RecordingObserver final : public SpeakerDiarizationObserver {
 public:
  void OnSegmentLabel(const DiarizationLabelRecord* record, uint64_t* time_io) override {
    if (time_io != nullptr) *time_io = now_;
    std::lock_guard lock(mutex_);
    if (record->start_frame != 0)
      analysed.push_back(*record);
    else if (record->label == DiarizationLabel::SpeechStart)
      ++speech_starts;
    else if (record->label == DiarizationLabel::TooShort)
      ++too_short;
    changed_.notify_all();
  }
  void OnLabelInterval(uint64_t, uint64_t, int32_t, int32_t) override {}
  void OnSegments(const std::vector<DiarizationSegment>* segments,
                  const std::vector<DiarizationSegment>* label_changes) override {
    std::lock_guard lock(mutex_);
    if (segments == label_changes) {
      online_segments.insert(online_segments.end(), segments->begin(), segments->end());
    } else {
      reports.push_back(*segments);
    }
    changed_.notify_all();
  }
  void OnSpeakerInfo(const DiarizationSpeakerInfo* info) override {
    std::lock_guard lock(mutex_);
    announced.push_back(info->label);
    if (!info->name.empty()) named.push_back(Copy(*info));
    changed_.notify_all();
  }
  void OnSpeakerEmbedding(const DiarizationSpeakerInfo* info) override {
    std::lock_guard lock(mutex_);
    centroids.push_back(Copy(*info));
  }
  void OnSpeakerRecord(const DiarizationSpeakerInfo* info) override {
    std::lock_guard lock(mutex_);
    records.push_back(Copy(*info));
  }
  void OnSpeakerNameCleared(const DiarizationSpeakerInfo* info) override {
    std::lock_guard lock(mutex_);
    cleared.push_back(Copy(*info));
  }
  void OnCoreMLStatus(int32_t code, int64_t) override {
    std::lock_guard lock(mutex_);
    coreml_status.push_back(code);
  }
  void Reserved() override {}
  void OnCoreMLInUse(bool in_use) override {
    std::lock_guard lock(mutex_);
    coreml_in_use.push_back(in_use);
    changed_.notify_all();
  }
  void GetCurrentTime(uint64_t* time_out) override { *time_out = now_; }

  static constexpr std::chrono::minutes kPatience{5};

  // Waits until `count` segments were analysed.
  void WaitForAnalysed(size_t count) {
    std::unique_lock lock(mutex_);
    // Five minutes are far beyond any analysis, a thousand segments' final pass under a thread
    // sanitizer included (over a minute on some machines): reaching them is a hang.
    if (!changed_.wait_for(lock, kPatience, [&] { return analysed.size() >= count; })) {
      ADD_FAILURE() << "only " << analysed.size() << " of " << count << " analyses came";
    }
  }
  template <class Condition>
  void WaitUntil(const Condition& holds) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kPatience, [&] { return holds(); })) {
      ADD_FAILURE() << "the observer never saw what was awaited";
    }
  }
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }
  void set_now(uint64_t now) { now_ = now; }

  std::vector<DiarizationLabelRecord> analysed;
  std::vector<DiarizationSegment> online_segments;
  std::vector<std::vector<DiarizationSegment>> reports;
  std::vector<uint8_t> announced;
  // A speaker report, with the first of the floats it pointed at (0 for none).
  struct Speaker {
    uint8_t label;
    std::string name;
    bool by_evidence;
    float first;
  };
  std::vector<Speaker> named;      // OnSpeakerInfo with a name
  std::vector<Speaker> centroids;  // OnSpeakerEmbedding
  std::vector<Speaker> cleared;    // OnSpeakerNameCleared
  std::vector<Speaker> records;    // OnSpeakerRecord
  std::vector<int32_t> coreml_status;
  std::vector<bool> coreml_in_use;
  int speech_starts = 0;
  int too_short = 0;

 private:
  static Speaker Copy(const DiarizationSpeakerInfo& info) {
    return {info.label, info.name, info.by_evidence, info.data == nullptr ? 0.0f : info.data[0]};
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<uint64_t> now_ = uint64_t{3'900'000'000} << 32;
};

// Feeds `frames` 10 ms frames of one level and probability.
// Feeds `frames` frames of one level and voice probability. The module itself is paced so that its
// queue never overflows, however slowly its worker runs.
template <class Module>
void FeedFrames(Module& module, int frames, int16_t level, float probability, uint8_t flag = 1) {
  std::array<int16_t, kDiarizationFrameSamples> samples;
  samples.fill(level);
  const DiarizationFrame frame{samples.data(), kDiarizationFrameSamples, probability, flag};
  for (int i = 0; i < frames; ++i) {
    if constexpr (requires { module.waiting_frames(); }) {
      while (module.waiting_frames() >= Module::kQueueFrames) std::this_thread::yield();
    }
    module.Process(&frame);
  }
}

}  // namespace quorvelex::test
