#pragma once

#include <array>
#include <memory>

#include "common_audio/stft_front_end.h"
#include "denoise/denoise_factory.h"
#include "denoise/denoise_frame.h"

namespace quorvelex::webrtc {

// What both denoise modules compute: analysis, the current mode's network, synthesis. It serves
// one thread at a time, and after its construction throws nothing.
class DenoisePipeline {
 public:
  // What happens to the history of a stream that a frame lacks.
  enum class AbsentStreams { kPause, kHearSilence };

  DenoisePipeline(DenoiseMode mode, AbsentStreams absent_streams, DenoiseFactory factory);
  ~DenoisePipeline();

  // These are the operations of IDenoiseProcessing. A call made from inside `Process`, as a
  // feature sink may make one, cannot take the frame's network or front end away: `Init` is
  // refused, and a mode change at once waits for the end of the frame.
  bool Init(CpuFeatureLevel level);
  void SetMode(uint32_t mode_plus_one, bool apply_now);
  void SetSpeakerEmbedding(const float* embedding);
  // Any thread may call it. The sink hears the encoder while a personalised mode runs.
  void SetFeatureSink(IDenoiseFeatureSink* sink);
  int32_t GetStatistics(int32_t* pair, int32_t* first, int32_t* second, int32_t* third);
  int32_t ResetState();
  uint32_t GetStateIndex();

  // False before `Init`, and after a network could not be built.
  bool ready() const { return front_end_ && calculator_; }

  // Only when ready(). Returns the frame with processed samples and its mask.
  DenoiseFrame Process(const DenoiseFrame& raw);

 private:
  DenoiseFrame Run(const DenoiseFrame& raw);
  bool ReplaceNetwork();
  void DropNetwork();

  const AbsentStreams absent_streams_;
  const DenoiseFactory factory_;
  DenoiseMode denoise_mode_;
  CpuFeatureLevel cpu_level_ = CpuFeatureLevel::None;
  std::array<float, kSpeakerEmbeddingSize> speaker_embedding_;
  std::shared_ptr<JointPSEShareEncoder> encoder_;
  std::unique_ptr<StftFrontEnd> front_end_;
  std::unique_ptr<IDenoiseCalculate> calculator_;
  std::array<SplitSpectrum, kDenoiseStreams> spectra_{};
  bool processing_ = false;
  bool replace_after_frame_ = false;
};

}  // namespace quorvelex::webrtc
