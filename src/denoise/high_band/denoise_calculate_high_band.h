#pragma once

#include <cstdint>
#include <memory>

#include "denoise/quantize/high_band.h"

namespace quorvelex::webrtc {

// The 8-bit upper-band network of the personalised modes: gains for stream 2 from the enhanced
// stream 1 and the incoming stream 2. It serves one thread at a time.
class DenoiseCalculateHighBand {
 public:
  // `model_id` tells the owner how to limit the gains; the network itself does not read it.
  explicit DenoiseCalculateHighBand(uint32_t model_id);
  ~DenoiseCalculateHighBand();

  // Installs the kernels for `level`, and builds the network unless it is there. Returns 0; throws
  // if memory is short. The recurrent state starts at zero only after `Release`.
  int32_t Init(CpuFeatureLevel level);
  bool Release();

  // Only between Init and Release, for a frame with stream 2, once `output` has its stream 1.
  // Returns the gains in stream 2's reversed bin order, the last repeated, not yet limited.
  BinValues Predict(const DenoiseCalcInput& input, const DenoiseCalcOutput& output);

  uint32_t model_id() const { return model_id_; }

 private:
  const uint32_t model_id_;
  std::unique_ptr<high_band::Network<Codes8, 2>> network_;
};

}  // namespace quorvelex::webrtc
