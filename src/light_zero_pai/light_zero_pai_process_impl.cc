/*
 * Audio crosses from the pushing thread to a worker through one ring per stream and a ring of
 * records. PushAudio fills them and wakes the worker, whose Drain takes out one frame at a time
 * and runs the pipeline on it under the API lock. On a step the host's record is copied in and a
 * status copied out under the info mutex, so SetInfo and GetInfo never wait for the analysis.
 * SetEnabled builds the networks at the first enable and starts every session from empty state.
 */
#include "light_zero_pai/light_zero_pai_process_impl.h"

#include <utility>

namespace quorvelex::webrtc {

// The worker is only constructed here; the first enable starts it. Being declared last, it is
// destroyed before the state that Drain uses.
LightZeroPAIProcessImpl::LightZeroPAIProcessImpl(CpuFeatureLevel level, MicrosecondClock clock,
                                                 std::unique_ptr<LightZeroPAIAnalyser> analyser)
    : level_(level),
      clock_(std::move(clock)),
      pipeline_(std::make_unique<LightZeroPAIPipeline>(std::move(analyser))),
      samples_{Ring<int16_t>(kRingSamples), Ring<int16_t>(kRingSamples),
               Ring<int16_t>(kRingSamples)},
      records_(kRecordCapacity),
      worker_("LightZeroPAIThread", ThreadPriority::kRealtime, [this] { Drain(); }) {}

void LightZeroPAIProcessImpl::SetEnabled(bool on) {
  std::lock_guard lock(api_lock_);
  // Setting the state it already has changes nothing, so a second enable keeps the running
  // history.
  if (on == enabled_) return;
  // After a failed start enabled_ stays false, so the next enable tries again.
  if (on && !started_ && !BuildAndStart()) return;
  enabled_ = on;
  pipeline_->Reset();
  combined_mirror_ = false;
  {
    std::lock_guard info(info_mutex_);
    // A host record set before the switch is dropped here, so the host has to call SetInfo after
    // enabling.
    host_info_ = {};
    status_ = {};
  }
  // Comes after enabled_ has changed: on a disable, a push that got in earlier is emptied out
  // here, and a later one sees the flag and gives up.
  ClearRings();
}

// The worker has never been stopped, so starting it joins no thread and cannot wait for a drain.
bool LightZeroPAIProcessImpl::BuildAndStart() {
  pipeline_->Build(level_);
  started_ = worker_.Start();
  return started_;
}

void LightZeroPAIProcessImpl::ClearRings() {
  // Samples and records go under one hold of the lock, so no push can land between them and lose
  // only half of itself.
  std::lock_guard lock(push_lock_);
  for (Ring<int16_t>& ring : samples_) ring.Clear();
  records_.Clear();
}

void LightZeroPAIProcessImpl::PushAudio(const int16_t* stream1, const int16_t* stream2,
                                        const int16_t* stream3, int32_t samples,
                                        uint8_t low_latency) {
  // Testing for less than 1 first keeps a negative count from the cast.
  if (samples < 1 || static_cast<size_t>(samples) > kRingSamples || !stream1 || !enabled_) return;
  const auto count = static_cast<size_t>(samples);
  const AudioRecord record = {stream2 != nullptr, stream3 != nullptr, low_latency};
  {
    std::lock_guard lock(push_lock_);
    // Asked again under the lock, so that a frame cannot land after a disable has emptied the
    // rings.
    if (!enabled_ || samples_[0].free_space() < count) return;
    const int16_t* streams[] = {stream1, stream2, stream3};
    for (int s = 0; s < 3; ++s) {
      if (streams[s]) samples_[s].Write({streams[s], count});
    }
    // One record goes in for each push, however many frames it holds.
    records_.Push(record);
  }
  worker_.Wake();
}

void LightZeroPAIProcessImpl::GetDetectorState(LightZeroPAIDetectorState* out) {
  if (!out) return;
  *out = {0, 0.0f};
  std::lock_guard lock(api_lock_);
  // Until the first successful enable the caller gets the zeros written above.
  if (!started_) return;
  const LightZeroPAIGate& gate = pipeline_->detector_gate();
  *out = {gate.recent_active(), gate.mean_sig()};
}

void LightZeroPAIProcessImpl::GetDecisionState(LightZeroPAIDecisionState* out) {
  if (!out) return;
  *out = {kNoLightZeroPAIDecision, 0};
  std::lock_guard lock(api_lock_);
  if (!started_) return;
  const LightZeroPAIDecision& decision = pipeline_->decision();
  *out = {decision.code(), decision.sequence()};
}

void LightZeroPAIProcessImpl::SetInfo(const LightZeroPAIHostInfo* info) {
  if (!info) return;
  std::lock_guard lock(info_mutex_);
  host_info_ = *info;
}

bool LightZeroPAIProcessImpl::GetInfo(LightZeroPAIStatus* out) {
  if (!out) return false;
  std::lock_guard lock(info_mutex_);
  *out = status_;
  // False from each enable or disable until the next step has written a status.
  return out->valid != 0;
}

void LightZeroPAIProcessImpl::SetObserver(LightZeroPAIObserver* observer) {
  std::lock_guard lock(api_lock_);
  observer_ = observer;
}

void LightZeroPAIProcessImpl::Drain() {
  HostFirstLock::ForWorker api(api_lock_);
  LightZeroPAIFrame frame;
  // A frame without a record of its own takes that of the frame before it.
  AudioRecord record{};
  while (worker_.running()) {
    std::lock_guard lock(api);
    if (!started_ || !TakeFrame(frame, record)) return;
    ProcessFrame(frame);
  }
}

bool LightZeroPAIProcessImpl::TakeFrame(LightZeroPAIFrame& frame, AudioRecord& record) {
  std::lock_guard lock(push_lock_);
  // Stream 1 alone decides whether a frame is ready; the other two are read only if the record
  // marks them present.
  if (samples_[0].size() < kFrameSamples) return false;
  samples_[0].Read(frame.streams[0]);
  records_.Pop(record);
  frame.stream2_present = record.stream2_present;
  frame.stream3_present = record.stream3_present;
  frame.low_latency = record.low_latency != 0;
  if (frame.stream2_present) samples_[1].Read(frame.streams[1]);
  if (frame.stream3_present) samples_[2].Read(frame.streams[2]);
  return true;
}

void LightZeroPAIProcessImpl::ProcessFrame(const LightZeroPAIFrame& frame) {
  pipeline_->Analyse(frame);
  // The step is tested before the count moves on, so frames 0, 20, 40 and so on after a reset run
  // one.
  if (pipeline_->StepDue()) RunStep();
  pipeline_->EndFrame();
  NotifyObserver();
}

void LightZeroPAIProcessImpl::RunStep() {
  LightZeroPAIHostInfo info;
  {
    std::lock_guard lock(info_mutex_);
    info = host_info_;
  }
  pipeline_->Step(EvaluateHost(info, clock_()));
  const LightZeroPAIDecisionResults& results = pipeline_->decision().results();
  std::lock_guard lock(info_mutex_);
  // The status is replaced as a whole, so GetInfo sees the fields of a single step, and its tag is
  // that of the host record this step used.
  status_ = {.step_count = pipeline_->step_count(),
             .tag = info.tag,
             .valid = 1,
             .detector_active = pipeline_->detector_result().active,
             .decision_active = results.decision_active,
             .combined_active = results.combined_active,
             .host_condition = results.host_condition,
             .host_condition_edge = results.host_condition_edge};
}

void LightZeroPAIProcessImpl::NotifyObserver() {
  const bool combined = pipeline_->decision().results().combined_active != 0;
  // Only a change of the flag goes further: false, true, true gets past this line once, at the
  // first true.
  if (combined == std::exchange(combined_mirror_, combined)) return;
  // The observer is tested before notified_ is set, so an activation with nobody listening does
  // not use up the single call.
  if (combined && observer_ && !std::exchange(notified_, true)) observer_->OnActivated(1);
}

}  // namespace quorvelex::webrtc
