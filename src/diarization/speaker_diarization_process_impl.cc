#include "diarization/speaker_diarization_process_impl.h"

#include <algorithm>

#include "platform/exception_barrier.h"

namespace quorvelex {
namespace {

constexpr double kSpeechProbability = 0.05;
constexpr int32_t kOverflowReport = 101;
constexpr uint32_t kOverflowResetFrames = 1000;
constexpr size_t kRecentSegments = 500;
constexpr float kCleanShare = 0.8f;  // of the analysed frames that carry the host's flag

}  // namespace

SpeakerDiarizationProcessImpl::SpeakerDiarizationProcessImpl(
    SegmentAnalyserFactory make_analyser, SpectralClusterer::SeedSource seed_source)
    : make_analyser_(std::move(make_analyser)), seed_source_(std::move(seed_source)) {}

SpeakerDiarizationProcessImpl::~SpeakerDiarizationProcessImpl() { StopThreads(); }

bool SpeakerDiarizationProcessImpl::Init(uint32_t cpu_level, uint32_t use_coreml,
                                         uint32_t report_label_changes, int32_t* error_out,
                                         SpeakerDiarizationObserver* observer,
                                         bool lenient_identification) {
  std::lock_guard lifecycle(lifecycle_lock_);
  if (initialized_.load(std::memory_order_acquire)) return true;
  const auto fail = [&](DiarizationError error) {
    if (error_out != nullptr) *error_out = error;
    return false;
  };
  const bool coreml = (use_coreml & 0xff) != 0;
  std::unique_ptr<DiarizationMeeting> meeting;
  const bool built = CatchAll([&] {
    meeting = std::make_unique<DiarizationMeeting>(
        make_analyser_(static_cast<CpuFeatureLevel>(cpu_level), coreml), coreml,
        SpeakerIdentificationParams::For(lenient_identification), seed_source_);
  });
  if (!built || !meeting->analyser) return fail(DiarizationError::WorkBufferAlloc);
  // A module whose networks did not build would analyse nothing but zeros.
  if (!CatchAll(false, [&] { return meeting->analyser->Init(); })) {
    return fail(DiarizationError::NetworkInit);
  }
  {
    std::lock_guard api(api_lock_);
    meeting_ = std::move(meeting);
    observer_ = observer;
    use_coreml_ = coreml;
    report_label_changes_ = (report_label_changes & 0xff) != 0;
    queue_.Discard();
    results_.Clear();
    registry_.ForgetRecords();
    overflow_count_ = 0;
    frame_counter_ = 0;
    active_ = false;
    discard_requested_ = false;
    flush_requested_ = false;
    if (coreml) coreml_state_.exchange(static_cast<int32_t>(CoreMLState::Loading));
  }
  const auto fail_start = [&](DiarizationError error) {
    StopThreads();
    // A module that did not start keeps no networks.
    std::lock_guard api(api_lock_);
    meeting_.reset();
    return fail(error);
  };
  if (!process_thread_.Start()) return fail_start(DiarizationError::ProcessThreadStart);
  if (!recluster_thread_.Start()) return fail_start(DiarizationError::ScProcessThreadStart);
  initialized_.store(true, std::memory_order_release);
  // The first pass loads the compiled models and says whether they are in use without waiting for
  // audio.
  process_thread_.Wake();
  return true;
}

bool SpeakerDiarizationProcessImpl::Stop() {
  std::lock_guard lifecycle(lifecycle_lock_);
  initialized_.store(false, std::memory_order_release);
  // The workers take the API lock, so they are stopped outside it.
  StopThreads();
  return true;
}

void SpeakerDiarizationProcessImpl::StopThreads() {
  recluster_thread_.RequestStop();
  if (meeting_) meeting_->reclusterer.RequestStop();
  process_thread_.Stop();
  recluster_thread_.Stop();
}

void SpeakerDiarizationProcessImpl::ReclusterPass() {
  DiarizationMeeting* meeting = meeting_.get();
  if (meeting == nullptr) return;
  // A clustering that runs out of memory loses its report, not the thread.
  CatchAll([&] {
    meeting->reclusterer.Pass(meeting->handover, meeting->shared, observer_, report_label_changes_,
                              [this] { return !recluster_thread_.running(); });
  });
}

int32_t SpeakerDiarizationProcessImpl::Process(const DiarizationFrame* frame) {
  if (!initialized_.load(std::memory_order_acquire) || frame == nullptr ||
      frame->samples == nullptr || frame->sample_count != kDiarizationFrameSamples) {
    return -1;
  }
  FrameSamples samples;
  for (int i = 0; i < kDiarizationFrameSamples; ++i) {
    samples[i] = static_cast<float>(frame->samples[i] / 32768.0);
  }
  const DiarizationFrameInfo info{frame->voice_probability, frame->flag};
  const int32_t state = coreml_state_.load(std::memory_order_acquire);
  if (state == static_cast<int32_t>(CoreMLState::Loading)) {
    queue_.PushDropOldest(samples, info);
    return 0;
  }
  if (state == static_cast<int32_t>(CoreMLState::Ready) &&
      ready_transition_pending_.exchange(false)) {
    queue_.PushDropOldest(samples, info);
  } else if (!queue_.Push(samples, info)) {
    overflow_count_.fetch_add(1, std::memory_order_relaxed);
  }
  process_thread_.Wake();
  if (overflow_count_.load(std::memory_order_relaxed) >= kOverflowReport) {
    overflow_count_ = 0;
    return -2;
  }
  if (frame_counter_.load(std::memory_order_relaxed) % kOverflowResetFrames == 0) {
    overflow_count_ = 0;
  }
  return 0;
}

void SpeakerDiarizationProcessImpl::DiscardBufferedAudio() {
  // Frames that arrive after the request are kept, however late the worker sees it.
  discard_mark_.store(queue_.accepted(), std::memory_order_relaxed);
  discard_requested_.store(true, std::memory_order_release);
}

bool SpeakerDiarizationProcessImpl::StartProcessing() {
  if (!initialized_.load(std::memory_order_acquire)) return false;
  if (active_.load(std::memory_order_acquire)) return true;
  std::lock_guard api(api_lock_);
  DiscardBufferedAudio();
  active_.store(true, std::memory_order_release);
  process_thread_.Wake();
  return true;
}

bool SpeakerDiarizationProcessImpl::PauseProcessing() {
  if (!initialized_.load(std::memory_order_acquire)) return false;
  active_.store(false, std::memory_order_release);
  return true;
}

void SpeakerDiarizationProcessImpl::Wake() { process_thread_.Wake(); }

void SpeakerDiarizationProcessImpl::Flush() {
  if (!initialized_.load(std::memory_order_acquire)) return;
  if (!flush_requested_.load(std::memory_order_acquire)) {
    flush_target_.store(queue_.accepted(), std::memory_order_relaxed);
    flush_requested_.store(true, std::memory_order_release);
  }
  process_thread_.Wake();
}

void SpeakerDiarizationProcessImpl::AddSpeaker(const std::vector<float>& centroid,
                                               const std::vector<float>& embedding,
                                               const std::string& name, int32_t speaker_label,
                                               int32_t aligned_label) {
  if (!initialized_.load(std::memory_order_acquire)) return;
  std::lock_guard api(api_lock_);
  if (!meeting_ || centroid.size() != size_t{kDiarizationEmbeddingSize} || speaker_label < 1 ||
      speaker_label > kLastSpeakerLabel || speaker_label == DiarizationLabel::TooShort) {
    return;
  }
  SpeakerClusterStore& store = meeting_->store;
  if (aligned_label != store.member_count ||
      static_cast<size_t>(aligned_label) != store.centroids.size())
    return;
  CatchAll([&] {
    if (!name.empty()) registry_.Set(name, embedding);
    store.Enrol(centroid, aligned_label, speaker_label);
    meeting_->assigner.Enrol(aligned_label, centroid);
    meeting_->reporter.Enrol(aligned_label, speaker_label, name);
    meeting_->shared.Announce(static_cast<uint8_t>(speaker_label));
  });
}

void SpeakerDiarizationProcessImpl::SetSpeaker(const std::vector<float>& embedding,
                                               const std::string& name, uint32_t mode) {
  if (!initialized_.load(std::memory_order_acquire)) return;
  CatchAll([&] {
    if (mode == 0) registry_.Set(name, embedding);
    if (mode == 1) registry_.Clear();
  });
}

void SpeakerDiarizationProcessImpl::RemoveSpeaker(const void* /*ignored*/,
                                                  const std::string& name) {
  if (initialized_.load(std::memory_order_acquire)) CatchAll([&] { registry_.Remove(name); });
}

int32_t SpeakerDiarizationProcessImpl::GetSpeakerRecord(uint8_t label, float* buffer,
                                                        uint32_t capacity) {
  if (!initialized_.load(std::memory_order_acquire)) return -1;
  return CatchAll(-1, [&] { return registry_.GetRecord(label, buffer, capacity); });
}

DiarizationResult SpeakerDiarizationProcessImpl::GetResult() {
  return CatchAll(DiarizationResult{}, [&] { return results_.Take(); });
}

void SpeakerDiarizationProcessImpl::ProcessPass() {
  if (!meeting_) return;
  DiarizationMeeting& meeting = *meeting_;
  // Before the API lock: a load may take seconds, which Init, Stop, StartProcessing and AddSpeaker
  // do not wait for. Only this thread touches the analyser.
  LoadModels(meeting);
  if (!coreml_in_use_reported_ && observer_ != nullptr) {
    observer_->OnCoreMLInUse(use_coreml_ && meeting.analyser->compiled_embedding_ready());
    coreml_in_use_reported_ = true;
  }
  std::lock_guard api(api_lock_);
  // An allocation that fails ends the pass; the next wake-up goes on.
  CatchAll([&] {
    while (process_thread_.running() && active_.load(std::memory_order_acquire) &&
           FrameStep(meeting)) {
    }
  });
  HandOverFinalPass(meeting);
}

void SpeakerDiarizationProcessImpl::LoadModels(DiarizationMeeting& meeting) {
  if (coreml_state_.load(std::memory_order_acquire) != static_cast<int32_t>(CoreMLState::Loading))
    return;
  const auto result = meeting.analyser->LoadModels([this] { return !process_thread_.running(); });
  // A load that ends without an error (a stop request included) leaves the models ready, whichever
  // of them passed their test; the ready flags decide what the analysis uses.
  const bool ready =
      result ? result->status == CoreMLStatus::Ready : meeting.analyser->compiled_embedding_ready();
  coreml_state_.exchange(static_cast<int32_t>(ready ? CoreMLState::Ready : CoreMLState::Failed));
  if (result && observer_ != nullptr) {
    observer_->OnCoreMLStatus(static_cast<int32_t>(result->status), result->elapsed_ms);
  }
}

bool SpeakerDiarizationProcessImpl::FrameStep(DiarizationMeeting& meeting) {
  Segmenter& segmenter = meeting.segmenter;
  if (const std::optional<Labels> early = meeting.handover.TakeEarlyLabels()) {
    meeting.reporter.ApplyEarlyLabels(*early, meeting.assigner, meeting.store);
  }
  // The flag first: Flush publishes its target before it, so a target read after the flag is that
  // flush's own.
  const bool flushing = flush_requested_.load(std::memory_order_acquire) &&
                        queue_.consumed() >= flush_target_.load(std::memory_order_relaxed);
  if (flushing) {
    const int frames = segmenter.FlushFrames();
    if (frames > 0) AnalyseSegment(meeting, frames);
    segmenter.FinishStep(nullptr);
    meeting.tail_flushed = true;
    return false;
  }
  if (discard_requested_.exchange(false, std::memory_order_acq_rel)) {
    queue_.DiscardBefore(discard_mark_.load(std::memory_order_relaxed));
    segmenter.Discard();
    segmenter.RequestSpeechStart();
    // Frames that came after the request may wait in the queue.
    return true;
  }
  BufferedFrame frame;
  DiarizationFrameInfo info;
  if (!queue_.Pop(frame.samples, info)) return false;
  frame.number = ++meeting.frame_counter;
  frame_counter_.store(meeting.frame_counter, std::memory_order_relaxed);
  frame.flag = info.flag != 0;
  const Segmenter::Report report =
      segmenter.Feed(frame, static_cast<double>(info.voice_probability) >= kSpeechProbability);
  if (report != Segmenter::Report::kNone) {
    meeting.reporter.TellBoundary(observer_, report == Segmenter::Report::kSpeechStart,
                                  meeting.anchors, frame.number);
  }
  const int frames = segmenter.AnalysisFrames();
  if (frames > 0) AnalyseSegment(meeting, frames);
  segmenter.FinishStep(&frame);
  return true;
}

void SpeakerDiarizationProcessImpl::AnalyseSegment(DiarizationMeeting& meeting, int frames) {
  const std::vector<BufferedFrame>& buffer = meeting.segmenter.buffer();
  frames = std::min<int>(frames, static_cast<int>(buffer.size()));
  for (int i = 0; i < frames; ++i) {
    std::copy(buffer[i].samples.begin(), buffer[i].samples.end(),
              meeting.pcm.begin() + i * kDiarizationFrameSamples);
  }
  if (observer_ != nullptr) {
    DiarizationTime now = 0;
    observer_->GetCurrentTime(&now);
    meeting.anchors.Record(now, buffer[frames - 1].number, buffer.back().number);
  }
  // The segment is reported over the speech it stands for, not over the window analysed.
  const auto [first, last] = meeting.segmenter.SpokenFrames(frames);
  meeting.analyser->Analyse(
      std::span(meeting.pcm).first(static_cast<size_t>(frames) * kDiarizationFrameSamples),
      meeting.features);
  const SegmentFeatures& features = meeting.features;
  const SegmentRange range{static_cast<int32_t>(first), static_cast<int32_t>(last + 1)};
  meeting.ranges.push_back(range);
  const bool uncertain = IsUncertain(features.one_talker, features.overlap, frames);
  meeting.recent.emplace_back(features.embedding.begin(), features.embedding.end());
  meeting.recent_uncertain.push_back(uncertain);
  if (meeting.recent.size() > kRecentSegments) {
    meeting.recent.pop_front();
    meeting.recent_uncertain.pop_front();
  }

  const AnalysedSegment segment{features.embedding,
                                features.one_talker,
                                features.overlap,
                                frames,
                                first,
                                last,
                                static_cast<int32_t>(meeting.ranges.size())};
  Assignment assignment = meeting.assigner.Assign(segment, meeting.store, meeting.handover,
                                                  meeting.ranges, meeting.anchors.anchor());
  if (meeting.handover.HasWork()) recluster_thread_.Wake();
  const auto flagged = std::count_if(buffer.begin(), buffer.begin() + frames,
                                     [](const BufferedFrame& f) { return f.flag; });
  const bool clean = static_cast<float>(flagged) / static_cast<float>(frames) >= kCleanShare;
  const ReportContext context{observer_,
                              meeting.store,
                              meeting.assigner,
                              meeting.anchors,
                              meeting.shared,
                              results_,
                              range,
                              static_cast<int32_t>(meeting.ranges.size()),
                              meeting.frame_counter,
                              features.embedding,
                              registry_,
                              features.statistics,
                              clean};
  meeting.reporter.Report(assignment, context);
  meeting.segmenter.DropAnalysed(frames);
}

void SpeakerDiarizationProcessImpl::HandOverFinalPass(DiarizationMeeting& meeting) {
  if (!flush_requested_.load(std::memory_order_acquire) || meeting.final_handed_over) return;
  // The final pass waits for the flush's own step, which analyses the open segment: a flush that
  // lands after this pass last looked for it finds every frame read but that segment unanalysed,
  // and its wake-up brings the next pass. A paused module reads none of the frames that wait
  // (StartProcessing discards them), so its final pass goes without them.
  if (active_.load(std::memory_order_acquire) && !meeting.tail_flushed) return;
  meeting.final_handed_over = CatchAll([&] {
    meeting.handover.PostFinal({{meeting.recent.begin(), meeting.recent.end()},
                                {meeting.recent_uncertain.begin(), meeting.recent_uncertain.end()},
                                meeting.ranges,
                                meeting.anchors.anchor()});
  });
  recluster_thread_.Wake();
}

}  // namespace quorvelex
