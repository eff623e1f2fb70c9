// The layers of the shared feature encoder: those of the float denoise networks' encoder, then a
// dense layer to the features.
#pragma once

#include "kernels/denoise_float/shapes.h"

namespace quorvelex::share_encoder {

using denoise_float::kDepthwiseEncoder;
using denoise_float::kGatedDense;
using denoise_float::kGroupedEncoder;
using denoise_float::kInput;
using denoise_float::kInputJoin;
using denoise_float::kLastEncoder;
using denoise_float::kPlainEncoders;
using denoise_float::kPointwiseEncoder;

inline constexpr int kConvolvedSize = kLastEncoder.out_size();

}  // namespace quorvelex::share_encoder
