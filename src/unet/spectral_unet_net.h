// The spectral U-Net: a quantized U-Net along frequency with a recurrent bottleneck, which turns
// three compressed spectra (of one frame, or of three in mode 0) into a complex mask on the
// second.
//
// A frame: compression, the float input layer, seven integer encoder layers down to 4 positions,
// a GRU along time at each of them, six integer decoder stages with skip connections back to 255
// positions, the float output layer to two mask rows, and the mask.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernels/unet/unet_kernel_table.h"
#include "kernels/unet/unet_records.h"
#include "unet/unet_weight_block.h"

namespace quorvelex {

// The plane history that Forward reads: frames of six planes of kUnetPlaneStride floats, bin b of
// a plane at index kUnetBinOffset + b.
inline constexpr int kUnetPlaneStride = 260;
inline constexpr int kUnetPlanes = 6;
inline constexpr int kUnetBinOffset = 1;
inline constexpr int kUnetFrameFloats = kUnetPlanes * kUnetPlaneStride;

class SpectralUnetNet {
 public:
  SpectralUnetNet(uint32_t mode, uint32_t cpu_level) : mode_(mode), cpu_level_(cpu_level) {}
  SpectralUnetNet(const SpectralUnetNet&) = delete;
  SpectralUnetNet& operator=(const SpectralUnetNet&) = delete;

  // Builds the layer records and buffers from the mode's weights. False, with everything
  // released, for a mode without a network or when memory is refused.
  bool Bind();

  // Installs the kernel build, zeroes the recurrent state and refills every buffer's padding.
  void Init();

  // One frame. `planes` is the history (frame 0 is compressed in place); `masked_out` gets 514
  // floats, `aux_out` 257 zeros. Allocates nothing.
  void Forward(float* planes, float* masked_out, float* aux_out);

  // Frees what Bind built; a second call frees nothing.
  void Release();

  uint32_t mode() const { return mode_; }
  UnetKernelBuild installed_build() const { return installed_build_; }

 private:
  void EncodeAndRecur();
  void Decode();

  const UnetQuantLayer& layer(int k) const { return *layers_[k]; }
  const UnetLayerShape* shape(int index) const { return &(*shapes_)[index]; }

  uint32_t mode_;
  uint32_t cpu_level_;
  UnetKernelBuild installed_build_ = UnetKernelBuild::kBaseline;
  const UnetShapes* shapes_ = nullptr;
  const UnetWeightBlock* weights_ = nullptr;

  std::unique_ptr<UnetFloatConv> input_conv_;
  std::unique_ptr<UnetFloatConv> output_conv_;
  std::array<std::unique_ptr<UnetQuantLayer>, kUnetQuantLayers> layers_;

  std::vector<float> input_conv_out_, output_in_, mask_, gru_input_, gru_state_;
  std::vector<int16_t> scratch_a_, scratch_b_, bottleneck_codes_;
  std::vector<int16_t> enc128_out_, enc64_out_, enc32_out_, enc16_out_, pointwise_out_;
  std::vector<int16_t> mix4_out_, mix8_out_, mix16_out_, mix32_out_, mix64_out_, mix128_out_;
};

}  // namespace quorvelex
