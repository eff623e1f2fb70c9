// The interface of every denoise network, and the records that cross it once per frame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "quorvelex/audio_format.h"
#include "quorvelex/cpu_feature_level.h"

namespace quorvelex {

using BinValues = std::array<float, kSpectrumBins>;

// Each spectrum is 257 real parts followed by 257 imaginary parts.
struct DenoiseCalcInput {
  const float* spectrum1;
  const float* spectrum2;
  const float* spectrum3;
  uint32_t stream2_present;
  uint32_t stream3_present;
  uint8_t frame_flag;  // kSkipFrameFlag asks the networks that can to pass the frame through
};

inline constexpr uint8_t kSkipFrameFlag = 1;

// Each spectrum is 512 (real, imaginary) pairs, the upper half mirroring the lower. The network
// owns them, and the caller may overwrite them until the next `Process` or `Release`.
struct DenoiseCalcOutput {
  float* spectrum1;
  float* spectrum2;
  float* spectrum3;
  uint32_t stream2_present;
  uint32_t stream3_present;
  BinValues mask_re;
  BinValues mask_im;
  BinValues high_band_gains;  // zero unless an upper-band stage ran for this frame
};

// A network's own output record, with the spectra that it points to.
class OwnedDenoiseOutput {
 public:
  static constexpr int kBins = 512;

  OwnedDenoiseOutput() = default;
  OwnedDenoiseOutput(const OwnedDenoiseOutput&) = delete;
  OwnedDenoiseOutput& operator=(const OwnedDenoiseOutput&) = delete;

  DenoiseCalcOutput& record() { return record_; }

 private:
  alignas(64) std::array<std::array<float, 2 * kBins>, 3> spectra_{};
  DenoiseCalcOutput record_{spectra_[0].data(), spectra_[1].data(), spectra_[2].data()};
};

// The denoise family has a namespace of its own. It lies inside ours, so that its names cannot
// meet those of a WebRTC in the host.
namespace webrtc {

class JointPSEShareEncoder;

// A network is created empty, then gets `SetSharedEncoder` if its mode is personalised, `Init`,
// `Process` for every frame, and `Release`. It serves one thread at a time.
class IDenoiseCalculate {
 public:
  // Installs the kernels for `level`, and allocates whatever is not there yet. `speaker_embedding`
  // is null or 256 floats. Returns 0 on success; throws if memory is short.
  virtual int32_t Init(CpuFeatureLevel level, const float* speaker_embedding) = 0;

  // Frees what `Init` allocated, the recurrent state included.
  virtual bool Release() = 0;

  // Only between `Init` and `Release`. Fills all of `output`, and allocates nothing.
  virtual void Process(const DenoiseCalcInput& input, DenoiseCalcOutput& output) = 0;

  // These three mean something only to the Presenter network.
  virtual int32_t GetStatistics(int32_t* /*pair*/, int32_t* /*first*/, int32_t* /*second*/,
                                int32_t* /*third*/) {
    return 0;
  }
  virtual int32_t ResetState() { return 0; }
  virtual uint32_t GetStateIndex() { return 0; }

  virtual ~IDenoiseCalculate() = default;

  virtual int32_t SetSharedEncoder(const std::shared_ptr<JointPSEShareEncoder>& /*encoder*/,
                                   uint32_t /*mode_mask*/) {
    return 0;
  }
};

}  // namespace webrtc
}  // namespace quorvelex
