#include "denoise/high_band/denoise_calculate_high_band.h"

#include "kernels/high_band/kernel_table.h"
#include "models/pse_high_band.h"

namespace quorvelex::webrtc {
namespace {

constexpr auto kWeights = high_band::Bind(WeightScope(models::kPseHighBand), high_band::kStandard);

}  // namespace

DenoiseCalculateHighBand::DenoiseCalculateHighBand(uint32_t model_id) : model_id_(model_id) {}

DenoiseCalculateHighBand::~DenoiseCalculateHighBand() = default;

int32_t DenoiseCalculateHighBand::Init(CpuFeatureLevel level) {
  const HighBandKernelTable& kernels = InstallHighBandKernels(level);
  if (!network_)
    network_ = std::make_unique<high_band::Network<Codes8, 2>>(kWeights, kernels.high_band());
  return 0;
}

bool DenoiseCalculateHighBand::Release() {
  network_.reset();
  return true;
}

BinValues DenoiseCalculateHighBand::Predict(const DenoiseCalcInput& input,
                                            const DenoiseCalcOutput& output) {
  return network_->Predict(input, output);
}

}  // namespace quorvelex::webrtc
