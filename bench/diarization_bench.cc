#include <array>
#include <condition_variable>
#include <mutex>
#include <string>

#include "diarization/scripted_analyser.h"
#include "diarization/speaker_diarization_process_impl.h"
#include "yardstick.h"

namespace quorvelex::bench {
namespace {

// Counts the analysed segments and remembers where the re-clustering thread's reports end.
class MeetingObserver final : public SpeakerDiarizationObserver {
 public:
  void OnSegmentLabel(const DiarizationLabelRecord* record, uint64_t* time_io) override {
    if (time_io != nullptr) *time_io = 0;
    if (record->start_frame == 0) return;
    std::lock_guard lock(mutex_);
    ++analysed_;
    last_end_frame_ = record->end_frame;
    changed_.notify_all();
  }
  void OnSegments(const std::vector<DiarizationSegment>* segments,
                  const std::vector<DiarizationSegment>* label_changes) override {
    if (segments == label_changes || segments->empty()) return;
    std::lock_guard lock(mutex_);
    reported_end_ = segments->back().end_time;
    changed_.notify_all();
  }
  void OnLabelInterval(uint64_t, uint64_t, int32_t, int32_t) override {}
  void OnSpeakerInfo(const DiarizationSpeakerInfo*) override {}
  void OnSpeakerEmbedding(const DiarizationSpeakerInfo*) override {}
  void OnSpeakerRecord(const DiarizationSpeakerInfo*) override {}
  void OnSpeakerNameCleared(const DiarizationSpeakerInfo*) override {}
  void OnCoreMLStatus(int32_t, int64_t) override {}
  void Reserved() override {}
  void OnCoreMLInUse(bool) override {}
  void GetCurrentTime(uint64_t* time_out) override { *time_out = 0; }

  void WaitForAnalysed(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return analysed_ >= count; });
  }
  // Until a report reaches the end of the last analysed segment.
  void WaitForFinalReport() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reported_end_ >= FrameToTime(last_end_frame_ + 1, {}); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int analysed_ = 0;
  uint32_t last_end_frame_ = 0;
  uint64_t reported_end_ = 0;
};

double HeapMegabytes() { return static_cast<double>(HeapBytesInUse()) / 1e6; }

// A scripted four-hour meeting of six speakers, one segment about every 2.15 s, through the module
// with the networks left out: what the segmentation, the online assignment, the reports and the
// re-clustering cost per segment, and the heap they hold, hour by hour. The host feeds each
// segment once the one before it is analysed, so it never spins.
void DiarizationFourHourMeeting(benchmark::State& state) {
  constexpr int kHours = 4;
  constexpr int kFramesPerHour = 360'000;
  const test::ScriptedMeeting meeting = test::MakeMeeting(6, 7000, 17);
  for (auto _ : state) {
    MeetingObserver observer;
    SpeakerDiarizationProcessImpl module(test::ScriptedAnalysers());
    int32_t error = 0;
    module.Init(0, 0, 1, &error, &observer, false);
    module.StartProcessing();
    const double start_heap = HeapMegabytes();
    std::array<int16_t, kDiarizationFrameSamples> samples;
    const auto feed = [&](int frames, int16_t level, float probability) {
      samples.fill(level);
      const DiarizationFrame frame{samples.data(), kDiarizationFrameSamples, probability, 1};
      for (int i = 0; i < frames; ++i) module.Process(&frame);
    };
    int segment = 0;
    int frames = 0;
    for (int hour = 1; hour <= kHours; ++hour) {
      const double cpu = CpuSeconds();
      const int first = segment;
      while (frames < hour * kFramesPerHour) {
        feed(meeting.lengths[segment],
             static_cast<int16_t>((meeting.speakers[segment] + 1) * test::kScriptedLevelStep),
             0.9f);
        feed(test::kPauseFrames, 0, 0.0f);
        frames += meeting.lengths[segment] + test::kPauseFrames;
        observer.WaitForAnalysed(++segment);
      }
      const std::string name = "hour" + std::to_string(hour);
      state.counters[name + "_yardsticks_per_segment"] =
          (CpuSeconds() - cpu) / (segment - first) / YardstickSeconds();
      state.counters[name + "_heap_MB"] = HeapMegabytes() - start_heap;
    }
    const double cpu = CpuSeconds();
    module.Flush();
    observer.WaitForFinalReport();
    state.counters["final_pass_yardsticks"] = (CpuSeconds() - cpu) / YardstickSeconds();
    state.counters["segments"] = segment;
    module.Stop();
  }
}
BENCHMARK(DiarizationFourHourMeeting)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorvelex::bench
