#include "denoise/denoise_processing_impl.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace quorvelex::webrtc {
namespace {

using enum DenoiseFrameStatus;

constexpr DenoiseMode kDefaultMode = 3;
constexpr std::chrono::milliseconds kStartWait(5);
constexpr std::chrono::milliseconds kOutputWait(10);
constexpr uint32_t kToleratedTrouble = 100;  // misses and overruns together
constexpr uint32_t kTroubleWindowPasses = 1000;

bool IsUsable(const DenoiseFrameIn* in) {
  return in && in->samples1 && in->sample_count == kFrameSamples;
}

bool IsUsable(const DenoiseFrameOut* out) {
  return out && out->samples1 && out->mask_re && out->mask_im;
}

void ReportNoFrame(DenoiseFrameOut& out) {
  std::fill_n(out.mask_re, kSpectrumBins, 1.0f);
  std::fill_n(out.mask_im, kSpectrumBins, 0.0f);
  out.frame_value = 1.0f;
}

uint32_t Milliseconds(size_t samples) { return samples * 1000 / kSampleRateHz; }

}  // namespace

DenoiseProcessingImpl::DenoiseProcessingImpl(DenoiseFactory factory)
    : pipeline_(kDefaultMode, DenoisePipeline::AbsentStreams::kHearSilence, std::move(factory)),
      worker_("DenoiseProcessThread", ThreadPriority::kRealtime, [this] { Drain(); }) {}

bool DenoiseProcessingImpl::Init(CpuFeatureLevel level) {
  {
    std::lock_guard api(api_lock_);
    if (!pipeline_.Init(level)) return false;
    std::lock_guard input(input_lock_);
    std::lock_guard output(output_lock_);
    input_.Clear();
    output_.Clear();
    switch_in_ = {};
    first_output_ = false;
    frame_counter_ = UINT32_MAX;
    worker_passes_ = overruns_ = misses_ = 0;
  }
  // Outside the lock: an earlier worker may have to finish its drain first.
  return worker_.Start();
}

bool DenoiseProcessingImpl::Stop() {
  worker_.Stop();
  return true;
}

DenoiseFrameStatus DenoiseProcessingImpl::ProcessFrame(const DenoiseFrameIn* in,
                                                       DenoiseFrameOut* out) {
  if (!IsUsable(in) || !IsUsable(out)) return NoOutput;
  out->running = state() == SwitchIn::State::kRunning;
  const size_t waiting = QueueInput(*in, {in->samples1, out->samples2 ? in->samples2 : nullptr,
                                          out->samples3 ? in->samples3 : nullptr});
  if (!AwaitStart()) {
    ReportNoFrame(*out);
    return Ok;
  }
  const DenoiseFrameStatus status = AwaitOutput();
  const std::optional<size_t> left = status == Ok ? DeliverOutput(*out) : std::nullopt;
  out->queued_ms = Milliseconds(waiting + left.value_or(0));
  if (left) return Ok;
  ReportNoFrame(*out);
  return status == Overloaded ? Overloaded : NoOutput;
}

DenoiseFrameStatus DenoiseProcessingImpl::PushFrame(const DenoiseFrameIn* in) {
  if (!IsUsable(in)) return NoOutput;
  QueueInput(*in, StreamsOf(*in));
  return AwaitStart() ? AwaitOutput() : NotStarted;
}

int32_t DenoiseProcessingImpl::PullFrame(DenoiseFrameOut* out, int32_t sample_count) {
  if (!IsUsable(out) || sample_count < 0) return 0;
  const auto count = static_cast<size_t>(sample_count);
  const size_t waiting = [this] {
    std::lock_guard lock(input_lock_);
    return input_.samples();
  }();

  std::lock_guard lock(output_lock_);
  const DenoiseFrameRecord record = output_.PopRecord();
  const OutputStreams buffers = StreamsOf(*out);
  for (int s = 0; s < kDenoiseStreams; ++s) {
    if (!record.has_stream(s)) continue;
    if (buffers[s]) {
      output_.stream(s).Read({buffers[s], count});
    } else {
      output_.stream(s).Skip(count);
    }
  }
  Report(record, *out);
  out->time_stamp = record.time_stamp;
  out->running = switch_in_.state() == SwitchIn::State::kRunning;
  out->queued_ms = Milliseconds(waiting + output_.samples());
  return 0;
}

uint32_t DenoiseProcessingImpl::AvailableSamples() {
  std::lock_guard lock(output_lock_);
  return output_.samples();
}

int32_t DenoiseProcessingImpl::SetMode(uint32_t mode_plus_one, bool apply_now) {
  std::lock_guard lock(api_lock_);
  pipeline_.SetMode(mode_plus_one, apply_now);
  return 0;
}

int32_t DenoiseProcessingImpl::SetSpeakerEmbedding(const float* embedding) {
  std::lock_guard lock(api_lock_);
  pipeline_.SetSpeakerEmbedding(embedding);
  return 0;
}

int32_t DenoiseProcessingImpl::GetStatistics(int32_t* pair, int32_t* first, int32_t* second,
                                             int32_t* third) {
  std::lock_guard lock(api_lock_);
  return pipeline_.GetStatistics(pair, first, second, third);
}

int32_t DenoiseProcessingImpl::ResetState() {
  std::lock_guard lock(api_lock_);
  return pipeline_.ResetState();
}

uint32_t DenoiseProcessingImpl::GetStateIndex() {
  std::lock_guard lock(api_lock_);
  return pipeline_.GetStateIndex();
}

// Under the lock that the worker holds while it computes: once this returns, the old sink is not
// in use.
int32_t DenoiseProcessingImpl::SetFeatureSink(IDenoiseFeatureSink* sink) {
  std::lock_guard lock(api_lock_);
  pipeline_.SetFeatureSink(sink);
  return 0;
}

// Returns the samples that now wait for the worker.
size_t DenoiseProcessingImpl::QueueInput(const DenoiseFrameIn& in, InputStreams streams) {
  if (!streams[1]) streams[2] = nullptr;
  DenoiseFrame frame = DenoiseFrame::From(in, streams);
  frame.record.frame_flag = in.frame_flag;
  size_t waiting;
  {
    std::lock_guard lock(input_lock_);
    frame.record.frame_number = ++frame_counter_;
    if (!input_.Push(frame)) ++overruns_;
    waiting = input_.samples();
  }
  worker_.Wake();
  return waiting;
}

// The switch-in begins when a host call finds that the worker has produced something.
bool DenoiseProcessingImpl::AwaitStart() {
  const auto started = [this] {
    std::lock_guard lock(output_lock_);
    if (first_output_) switch_in_.Start();
    return first_output_;
  };
  return output_event_.WaitUntil(started, kStartWait);
}

DenoiseFrameStatus DenoiseProcessingImpl::AwaitOutput() {
  if (output_event_.WaitUntil([this] { return AvailableSamples() >= kFrameSamples; },
                              kOutputWait)) {
    if (worker_passes_ % kTroubleWindowPasses == 0) ForgetOldTrouble();
    return Ok;
  }
  if (++misses_ + overruns_ <= kToleratedTrouble) return NoOutput;
  ForgetOldTrouble();
  return Overloaded;
}

// Returns the samples left behind, or nothing if an `Init` has just emptied the queue.
std::optional<size_t> DenoiseProcessingImpl::DeliverOutput(DenoiseFrameOut& out) {
  std::lock_guard lock(output_lock_);
  if (!output_.has_frame()) return std::nullopt;
  const DenoiseFrame frame = output_.Pop();
  Report(frame.record, out);
  if (switch_in_.state() == SwitchIn::State::kRunning) {
    frame.CopyPresentStreams(StreamsOf(out));
  } else if (switch_in_.state() == SwitchIn::State::kSwitching) {
    switch_in_.Step(StreamsOf(out), frame, frame.record.frame_number, frame_counter_);
  }
  return output_.samples();
}

SwitchIn::State DenoiseProcessingImpl::state() {
  std::lock_guard lock(output_lock_);
  return switch_in_.state();
}

void DenoiseProcessingImpl::ForgetOldTrouble() { misses_ = overruns_ = 0; }

void DenoiseProcessingImpl::Drain() {
  HostFirstLock::ForWorker api(api_lock_);
  for (bool more = true; more && worker_.running();) {
    std::lock_guard lock(api);
    if (!pipeline_.ready()) return;
    ++worker_passes_;
    const std::optional<DenoiseFrame> raw = TakeInput(more);
    if (!raw) return;
    WriteOutputFrame(pipeline_.Process(*raw), *raw);
    output_event_.Set();
  }
}

std::optional<DenoiseFrame> DenoiseProcessingImpl::TakeInput(bool& more) {
  std::lock_guard lock(input_lock_);
  if (!input_.has_frame()) return std::nullopt;
  more = input_.samples() >= size_t{2} * kFrameSamples;
  return input_.Pop();
}

// The frame is dropped if the host has let the output queue fill up.
void DenoiseProcessingImpl::WriteOutputFrame(DenoiseFrame processed, const DenoiseFrame& raw) {
  processed.record.frame_number = raw.record.frame_number - 1;
  std::lock_guard lock(output_lock_);
  switch_in_.Prepare(processed, raw, processed.record.frame_number, frame_counter_);
  output_.Push(processed);
  first_output_ = true;
}

}  // namespace quorvelex::webrtc
