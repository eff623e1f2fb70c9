// The layer records of the spectral U-Net: what its kernels read, built once from the compiled-in
// weights.
//
// Activations between the two float layers are int16 codes in [-4096, 4095] of an affine format
// with one scale and zero point per tensor; the real value of code q is (q - zp) * scale. Code
// tensors are position-major, [position][channel].
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvelex {

inline constexpr int kUnetCodeMin = -4096;
inline constexpr int kUnetCodeMax = 4095;
inline constexpr int kUnetTableSize = kUnetCodeMax - kUnetCodeMin + 1;

// The geometry of one layer: 4, 8 or 12 int32 fields. Convolutions: bins in, bins out, channels
// out, input channels per group, taps, stride, padding before, padding after (the three-frame
// input layer has its frame count after the taps). Mixes: bins in, bins out, channels out,
// channels in, 1, 1, 0, 0, skip channels, decoder channels. GRU: inputs, units, positions, 0.
struct UnetLayerShape {
  std::array<int32_t, 12> fields;
};

// Each record is the compiled-in arrays of a layer, which it points to, and what set-up derives
// from them, which it owns.

struct UnetFloatConvArrays {
  const float* weights;  // [out][frame][in][tap]
  const float* bias;
  const float* gamma;
  const float* beta;
  const float* mean;
  const float* var;
};

// A float convolution with its batch norm folded into a scale and a shift per output channel.
struct UnetFloatConv : UnetFloatConvArrays {
  std::vector<float> scale;  // gamma / sqrt(var + 1e-5)
  std::vector<float> shift;  // beta - scale * mean
};

// Scales and zero points come as (input, weight, output) triples.
struct UnetQuantConvArrays {
  const int16_t* weights;  // blocks of 8 outputs; see kernels/layers/packed_weights.h
  const float* bias;       // real units
  const double* scales;
  const int16_t* zero_points;
};

struct UnetQuantConv : UnetQuantConvArrays {
  std::vector<int32_t> folded_bias;  // bias in units of s_in * s_w, less zp_in times the weights
  bool polyphase;                    // six tap slots: tap t of output phase f in slot 2t + f
};

struct UnetActivationArrays {
  const float* scales;
  const int16_t* zero_points;
};

struct UnetActivationTable : UnetActivationArrays {
  std::vector<int16_t> table;  // hard-swish of code i - 4096, as an output code
};

struct UnetBatchNormArrays {
  const float* gamma;
  const float* beta;
  const float* mean;
  const float* var;
  const float* scales;
  const int16_t* zero_points;
};

struct UnetQuantBatchNorm : UnetBatchNormArrays {
  std::vector<float> multiplier;  // per channel: code * multiplier + offset is in output units
  std::vector<float> offset;
};

struct UnetQuantLayer {
  UnetQuantConv conv;
  std::unique_ptr<UnetActivationTable> activation;  // null for the pointwise encoder layer
  std::unique_ptr<UnetQuantBatchNorm> batch_norm;   // only in the three grouped layers
};

// Both throw std::bad_alloc when memory is refused. BuildFloatConvBn returns null if an array is
// missing. A layer without a batch norm or an activation gets null for it.
std::unique_ptr<UnetFloatConv> BuildFloatConvBn(const UnetFloatConvArrays& arrays,
                                                const UnetLayerShape& shape);
std::unique_ptr<UnetQuantLayer> BuildQuantLayer(const UnetQuantConvArrays& conv, bool polyphase,
                                                const UnetBatchNormArrays* batch_norm,
                                                const UnetActivationArrays* activation,
                                                const UnetLayerShape& shape, int groups);

// m of the requantisation: (s_in / s_out) * s_w in double precision, rounded once.
float RequantMultiplier(const UnetQuantConv& conv);

}  // namespace quorvelex
