#include "denoise/denoise_processing_sync_impl.h"

#include <utility>

namespace quorvelex::webrtc {
namespace {

constexpr DenoiseMode kDefaultMode = 0;
// The whole frames by which processed audio lags the input.
constexpr uint32_t kLagFrames = kDenoiseDelaySamples / kFrameSamples;

}  // namespace

DenoiseProcessingSyncImpl::DenoiseProcessingSyncImpl(DenoiseFactory factory)
    : pipeline_(kDefaultMode, DenoisePipeline::AbsentStreams::kPause, std::move(factory)) {}

bool DenoiseProcessingSyncImpl::Init(CpuFeatureLevel level) {
  if (!pipeline_.Init(level)) return false;
  switch_in_ = {};
  frame_counter_ = UINT32_MAX;
  output_.Clear();
  return true;
}

DenoiseFrameStatus DenoiseProcessingSyncImpl::ProcessFrame(const DenoiseFrameIn* in,
                                                           DenoiseFrameOut* out) {
  if (!in || !in->samples1 || !out || !out->samples1) return DenoiseFrameStatus::NoOutput;
  const DenoiseFrame raw = Receive(*in);
  const bool ready = pipeline_.ready();
  const DenoiseFrame processed = ready ? pipeline_.Process(raw) : DenoiseFrame{};
  if (ready) Report(processed.record, *out);

  bool is_processed = true;
  if (switch_in_.state() == SwitchIn::State::kSwitching) {
    is_processed =
        switch_in_.Step(StreamsOf(*out), processed, frame_counter_ - kLagFrames, frame_counter_);
  } else if (ready) {
    processed.CopyPresentStreams(StreamsOf(*out));
  }
  out->time_stamp = raw.record.time_stamp - (is_processed ? kDenoiseStampShift : 0);
  out->frame_value = raw.record.frame_value;
  out->running = 1;
  out->queued_ms = 0;
  return DenoiseFrameStatus::Ok;
}

DenoiseFrameStatus DenoiseProcessingSyncImpl::PushFrame(const DenoiseFrameIn* in) {
  if (!in || !in->samples1) return DenoiseFrameStatus::NoOutput;
  const DenoiseFrame raw = Receive(*in);
  if (pipeline_.ready()) {
    DenoiseFrame processed = pipeline_.Process(raw);
    switch_in_.Prepare(processed, raw, frame_counter_ - kLagFrames, frame_counter_);
    output_.Push(processed);
  }
  return DenoiseFrameStatus::Ok;
}

int32_t DenoiseProcessingSyncImpl::PullFrame(DenoiseFrameOut* out, int32_t sample_count) {
  if (!out || !out->mask_re || !out->mask_im || sample_count < 0) return 0;
  const auto count = static_cast<size_t>(sample_count);
  const OutputStreams buffers = StreamsOf(*out);
  for (int s = 0; s < kDenoiseStreams; ++s) {
    if (buffers[s] && output_.stream(s).size() >= count)
      output_.stream(s).Read({buffers[s], count});
  }
  const DenoiseFrameRecord record = output_.PopRecord();
  Report(record, *out);
  out->time_stamp = record.time_stamp;
  out->running = 1;
  out->queued_ms = 0;
  return 0;
}

int32_t DenoiseProcessingSyncImpl::SetMode(uint32_t mode_plus_one, bool apply_now) {
  pipeline_.SetMode(mode_plus_one, apply_now);
  return 0;
}

int32_t DenoiseProcessingSyncImpl::SetSpeakerEmbedding(const float* embedding) {
  pipeline_.SetSpeakerEmbedding(embedding);
  return 0;
}

int32_t DenoiseProcessingSyncImpl::GetStatistics(int32_t* pair, int32_t* first, int32_t* second,
                                                 int32_t* third) {
  return pipeline_.GetStatistics(pair, first, second, third);
}

int32_t DenoiseProcessingSyncImpl::SetFeatureSink(IDenoiseFeatureSink* sink) {
  pipeline_.SetFeatureSink(sink);
  return 0;
}

DenoiseFrame DenoiseProcessingSyncImpl::Receive(const DenoiseFrameIn& in) {
  switch_in_.Start();
  DenoiseFrame raw = DenoiseFrame::From(in, StreamsOf(in));
  raw.record.frame_number = ++frame_counter_;
  return raw;
}

}  // namespace quorvelex::webrtc
