/*
 * Moves tensors between float and int16 codes, and between code scales. Everything that writes
 * codes divides or rescales to steps of the output scale and ends in SaturatedCode, while both
 * ways back to float go through CodeValue. The input and output conversions also transpose between
 * channel-first floats and position-first codes.
 */
#include "kernels/unet/unet_conversions.h"

#include <cmath>
#include <limits>

namespace quorvelex {
namespace {

// A value in code steps, rounded half away from zero (the half added in single precision), plus
// the zero point, saturated to int16. Written without branches, so that loops of it vectorise.
int16_t SaturatedCode(float steps, int zero_point) {
  // The limits are in steps, before the zero point is added, so the clamp can come ahead of the
  // integer cast, which is undefined for a float out of range. With zero point 100, 40000 steps
  // are cut to 32667 and end as 32767.
  const float low = static_cast<float>(std::numeric_limits<int16_t>::min() - zero_point);
  const float high = static_cast<float>(std::numeric_limits<int16_t>::max() - zero_point);
  float rounded = steps + std::copysign(0.5f, steps);
  rounded = rounded < low ? low : rounded;
  rounded = rounded > high ? high : rounded;
  // NaN fails every comparison and becomes the zero point.
  rounded = rounded == rounded ? rounded : 0.0f;
  // The cast truncates towards zero, which completes the rounding: 2.5 became 3.0 and gives 3,
  // -2.4 became -2.9 and gives -2.
  return static_cast<int16_t>(static_cast<int32_t>(rounded) + zero_point);
}

// The real value of a code, the difference taken in 32 bits.
float CodeValue(int16_t code, int zero_point, float scale) {
  // Both operands are int16, so the difference stays within 65535 either way and converts to float
  // exactly.
  return static_cast<float>(code - static_cast<int16_t>(zero_point)) * scale;
}

}  // namespace

void QuantizeUnetInput(const float* in, int16_t* out, int channels, int positions, int zero_point,
                       float scale) {
  if (positions < 1 || channels < 1) return;
  for (int p = 0; p < positions; ++p) {
    for (int c = 0; c < channels; ++c) {
      // With 2 channels of 3 positions, channel 1 at position 0 moves from in[3] to out[1].
      out[p * channels + c] = SaturatedCode(in[c * positions + p] / scale, zero_point);
    }
  }
}

void QuantizeUnetBottleneck(const float* a, const float* b, int16_t* out, int channels_a,
                            int channels_b, int positions, int16_t zero_point, float scale) {
  if (positions < 1) return;
  // A negative count adds nothing to the row, matching the loops below, which then write nothing
  // for that side.
  const int row = (channels_a > 0 ? channels_a : 0) + (channels_b > 0 ? channels_b : 0);
  for (int p = 0; p < positions; ++p) {
    int16_t* to = out + p * row;
    for (int c = 0; c < channels_a; ++c)
      *to++ = SaturatedCode(a[p * channels_a + c] / scale, zero_point);
    for (int c = 0; c < channels_b; ++c)
      *to++ = SaturatedCode(b[p * channels_b + c] / scale, zero_point);
  }
}

void DequantizeUnetBottleneck(const int16_t* in, float* out, int channels, int positions,
                              int zero_point, float scale) {
  if (positions < 1 || channels < 1) return;
  for (int i = 0; i < channels * positions; ++i) out[i] = CodeValue(in[i], zero_point, scale);
}

void ConcatUnetSkip(const int16_t* skip, const int16_t* up, int16_t* out, int skip_channels,
                    int up_channels, int positions, int16_t skip_zero_point, int16_t up_zero_point,
                    int16_t out_zero_point, int skip_offset, float skip_scale, float up_scale,
                    float out_scale) {
  if (positions < 1) return;
  const float m_skip = skip_scale / out_scale;
  const float m_up = up_scale / out_scale;
  // Folds the input zero point into an offset, so that each code costs one multiply and one add.
  // With scales 0.5 to 0.25 and zero point 10, m is 2 and b is -20: code 30 becomes 40 steps.
  const float b_skip = -m_skip * static_cast<float>(skip_zero_point);
  const float b_up = -m_up * static_cast<float>(up_zero_point);
  const int row = skip_channels + up_channels;
  for (int p = 0; p < positions; ++p) {
    const int16_t* from_skip = skip + (skip_offset + p) * skip_channels;
    const int16_t* from_up = up + p * up_channels;
    int16_t* to = out + p * row;
    for (int c = 0; c < skip_channels; ++c) {
      to[c] = SaturatedCode(static_cast<float>(from_skip[c]) * m_skip + b_skip, out_zero_point);
    }
    for (int c = 0; c < up_channels; ++c) {
      to[skip_channels + c] =
          SaturatedCode(static_cast<float>(from_up[c]) * m_up + b_up, out_zero_point);
    }
  }
}

void DequantizeUnetOutput(const int16_t* in, float* out, int channels, int positions,
                          int zero_point, int pad_before, int pad_after, float scale) {
  if (positions < 1 || channels < 1) return;
  const int row = pad_before + positions + pad_after;
  for (int p = 0; p < positions; ++p) {
    for (int c = 0; c < channels; ++c) {
      // Each channel's row includes its pads: with 4 positions and pads of 2 and 1, channel 1
      // starts at 7 + 2 = 9.
      out[c * row + pad_before + p] = CodeValue(in[p * channels + c], zero_point, scale);
    }
  }
}

}  // namespace quorvelex
