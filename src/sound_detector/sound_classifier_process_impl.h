#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "quorvelex/sound_detector.h"
#include "sound_detector/hop_assembler.h"
#include "sound_detector/input_resampler_pair.h"
#include "sound_detector/normalised_window.h"
#include "sound_detector/sound_classifier_net.h"
#include "sound_detector/sound_log_mel.h"

namespace quorvelex {

// Module kind 18. Everything runs inside Process, on the caller's thread.
class SoundClassifierProcessImpl final : public ISoundClassifier {
 public:
  // The network's build is the processor's unless a test names one.
  SoundClassifierProcessImpl();
  explicit SoundClassifierProcessImpl(SoundNetBuild build);

  int32_t Process(const int16_t* pcm, int32_t samples, int32_t sample_rate,
                  uint32_t channels) override;
  int32_t SetMode(uint32_t mode) override;
  int32_t GetPayload(const uint8_t** data, uint8_t* length) override;
  int32_t GetResult(float* result, uint32_t* mode) override;

 private:
  static constexpr int kRunEvery = FrontStage::kNewRows;
  static constexpr uint8_t kPayloadLength = sizeof(SoundClassifierPayload);

  bool Accepts(int32_t samples, int32_t sample_rate, uint32_t channels) const;
  void Hop(HopAssembler::Hop hop);

  std::unique_ptr<SoundClassifierNet> network_;
  SoundLogMel log_mel_;
  NormalisedWindow window_;
  InputResamplerPair resamplers_;
  HopAssembler hops_;
  std::array<float, InputResamplerPair::kMaxOutput> block_{};
  int hops_since_run_ = 0;  // the schedule: hops counted from 0, then from 64 after each run
  float score_ = 0.0f;
  float result_ = 0.0f;
  uint32_t mode_ = 0;
  uint8_t payload_length_ = 0;
  SoundClassifierPayload payload_{};
};

}  // namespace quorvelex
