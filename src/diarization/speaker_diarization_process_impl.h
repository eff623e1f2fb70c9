#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "diarization/diarization_meeting.h"
#include "diarization/segmentation_queue.h"
#include "diarization/speaker_reporter.h"
#include "diarization/spectral_clusterer.h"
#include "platform/recursive_lock.h"
#include "platform/worker_thread.h"
#include "quorvelex/diarization.h"

namespace quorvelex {

// Module kind 10. The host's calls only queue frames and set flags; the segmentation thread does
// the rest, holding `api_lock_` for each pass.
class SpeakerDiarizationProcessImpl final : public ISpeakerDiarizationProcess {
 public:
  // Each meeting's clusterings seed their k-means from `seed_source`.
  explicit SpeakerDiarizationProcessImpl(
      SegmentAnalyserFactory make_analyser = DefaultAnalyser,
      SpectralClusterer::SeedSource seed_source = SpectralClusterer::DeviceSeed);
  ~SpeakerDiarizationProcessImpl() override;

  bool Init(uint32_t cpu_level, uint32_t use_coreml, uint32_t report_label_changes,
            int32_t* error_out, SpeakerDiarizationObserver* observer,
            bool lenient_identification) override;
  bool Stop() override;
  int32_t Process(const DiarizationFrame* frame) override;

  // Frames that wait for the worker. A caller that must lose no frame keeps this below
  // kQueueFrames.
  static constexpr uint64_t kQueueFrames = SegmentationQueue::kFrames;
  uint64_t waiting_frames() const { return queue_.accepted() - queue_.consumed(); }
  void DiscardBufferedAudio() override;
  bool StartProcessing() override;
  bool PauseProcessing() override;
  void Wake() override;
  void AddSpeaker(const std::vector<float>& centroid, const std::vector<float>& embedding,
                  const std::string& name, int32_t speaker_label, int32_t aligned_label) override;
  void SetSpeaker(const std::vector<float>& embedding, const std::string& name,
                  uint32_t mode) override;
  void RemoveSpeaker(const void* ignored, const std::string& name) override;
  void Flush() override;
  int32_t GetSpeakerRecord(uint8_t label, float* buffer, uint32_t capacity) override;
  DiarizationResult GetResult() override;
  int32_t Reserved() override { return 0; }

  static std::unique_ptr<SegmentAnalyser> DefaultAnalyser(CpuFeatureLevel level, bool use_coreml) {
    return CreateNetworkAnalyser(level, use_coreml);
  }

 private:
  void ProcessPass();
  void ReclusterPass();
  void LoadModels(DiarizationMeeting& meeting);
  // One frame, or the flush; false when the pass is to end.
  bool FrameStep(DiarizationMeeting& meeting);
  void AnalyseSegment(DiarizationMeeting& meeting, int frames);
  void HandOverFinalPass(DiarizationMeeting& meeting);
  void StopThreads();

  const SegmentAnalyserFactory make_analyser_;
  const SpectralClusterer::SeedSource seed_source_;
  std::mutex lifecycle_lock_;  // Init and Stop, one at a time; no worker takes it
  RecursiveLock api_lock_;     // the meeting; the segmentation thread holds it per pass
  std::atomic<bool> initialized_ = false;
  SpeakerDiarizationObserver* observer_ = nullptr;
  bool use_coreml_ = false;
  bool report_label_changes_ = false;

  SegmentationQueue queue_;
  std::atomic<int32_t> overflow_count_ = 0;
  std::atomic<uint32_t> frame_counter_ = 0;
  std::atomic<bool> active_ = false;
  std::atomic<bool> discard_requested_ = false;
  std::atomic<uint64_t> discard_mark_ = 0;  // frames accepted before the discard
  std::atomic<bool> flush_requested_ = false;
  std::atomic<uint64_t> flush_target_ = 0;  // frames accepted before the flush
  std::atomic<int32_t> coreml_state_ = 0;
  std::atomic<bool> ready_transition_pending_ = true;
  bool coreml_in_use_reported_ = false;

  std::unique_ptr<DiarizationMeeting> meeting_;
  ResultStore results_;
  SpeakerRegistry registry_;  // kept from meeting to meeting
  // The workers go first when the module is destroyed. Both read `meeting_` without the API lock:
  // only Init replaces it, while neither runs.
  WorkerThread process_thread_{"SpeakerDiarizationProcessThread", ThreadPriority::kRealtime,
                               [this] { ProcessPass(); }};
  WorkerThread recluster_thread_{"SpeakerDiarizationScProcessThread", ThreadPriority::kRealtime,
                                 [this] { ReclusterPass(); }};
};

}  // namespace quorvelex
