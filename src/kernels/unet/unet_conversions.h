// Conversions between the spectral U-Net's float tensors and its code tensors, and between code
// scales. One build for every processor.
//
// Codes are rounded half away from zero in single precision and saturated to int16, so that a loud
// input cannot wrap to the other sign; NaN becomes the zero point. Nothing is clamped to the
// 13-bit range here: the kernels do that before each table lookup.
#pragma once

#include <cstdint>

namespace quorvelex {

// in [channel][position] to out [position][channel].
void QuantizeUnetInput(const float* in, int16_t* out, int channels, int positions, int zero_point,
                       float scale);

// a [position][channels_a] and b [position][channels_b] side by side, a first.
void QuantizeUnetBottleneck(const float* a, const float* b, int16_t* out, int channels_a,
                            int channels_b, int positions, int16_t zero_point, float scale);

// Same layout in and out.
void DequantizeUnetBottleneck(const int16_t* in, float* out, int channels, int positions,
                              int zero_point, float scale);

// Rows of skip (from position `skip_offset`) and of up, side by side and rescaled to the output's
// parameters, skip first.
void ConcatUnetSkip(const int16_t* skip, const int16_t* up, int16_t* out, int skip_channels,
                    int up_channels, int positions, int16_t skip_zero_point, int16_t up_zero_point,
                    int16_t out_zero_point, int skip_offset, float skip_scale, float up_scale,
                    float out_scale);

// in [position][channel] to the interior of rows of pad_before + positions + pad_after floats;
// the pads are not written.
void DequantizeUnetOutput(const int16_t* in, float* out, int channels, int positions,
                          int zero_point, int pad_before, int pad_after, float scale);

}  // namespace quorvelex
