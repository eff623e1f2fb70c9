#include "kernels/layers/quant_tensor.h"

#include <algorithm>

#include "kernels/layers/rounding.h"
#include "kernels/simd/sse2.h"

namespace quorvelex {
namespace {

using simd::Scalar;
using simd::Sse2;

template <class Lanes>
void Quantize(typename Lanes::Float value, int16_t* out, QuantParams params) {
  const auto steps = RoundHalfAway<Lanes>(value / params.scale);
  Lanes::StoreInt16(out, Lanes::AddInt(steps, Lanes::SplatInt(params.zero_point)));
}

template <class Lanes>
typename Lanes::Float Dequantize(const int16_t* in, QuantParams params) {
  const auto steps = Lanes::AddInt(Lanes::LoadInt16(in), Lanes::SplatInt(-params.zero_point));
  return Lanes::ToFloat(steps) * params.scale;
}

// Writes the tensor into `out`, whose rows are `out_channels` apart.
void Rescale(const CodeTensor& in, int16_t* out, int out_channels, int rows, QuantParams params) {
  const float ratio = in.params.scale / params.scale;
  const float offset = -ratio * static_cast<float>(in.params.zero_point);
  const Sse2::Int zero_point = Sse2::SplatInt(params.zero_point);
  const int channels = in.channels;
  const int16_t* codes = in.codes;
  for (int row = 0; row < rows; ++row, codes += channels, out += out_channels) {
    for (int c = 0; c < channels; c += Sse2::kWidth) {
      const Sse2::Float value = Sse2::ToFloat(Sse2::LoadInt16(codes + c)) * ratio + offset;
      Sse2::StoreInt16(out + c, Sse2::AddInt(RoundHalfAway<Sse2>(value), zero_point));
    }
  }
}

}  // namespace

void QuantizeCodes(const float* in, int16_t* out, int count, QuantParams params) {
  int i = 0;
  for (; i + Sse2::kWidth <= count; i += Sse2::kWidth) {
    Quantize<Sse2>(Sse2::Load(in + i), out + i, params);
  }
  for (; i < count; ++i) Quantize<Scalar>(in[i], out + i, params);
}

void DequantizeCodes(const int16_t* in, float* out, int count, QuantParams params) {
  for (int i = 0; i < count; ++i) out[i] = Dequantize<Scalar>(in + i, params);
}

void QuantizeTranspose(const float* in, int16_t* out, int channels, int width, QuantParams params) {
  for (int c = 0; c < channels; c += 4) {
    for (int x = 0; x < width; x += 4) {
      Sse2::Float block[4];
      for (int k = 0; k < 4; ++k) block[k] = Sse2::Load(in + (c + k) * width + x);
      _MM_TRANSPOSE4_PS(block[0], block[1], block[2], block[3]);
      for (int k = 0; k < 4; ++k) Quantize<Sse2>(block[k], out + (x + k) * channels + c, params);
    }
  }
}

void DequantizeTranspose(const int16_t* in, float* out, int channels, int width,
                         QuantParams params) {
  for (int c = 0; c < channels; c += 4) {
    for (int x = 0; x < width; x += 4) {
      Sse2::Float block[4];
      for (int k = 0; k < 4; ++k) block[k] = Dequantize<Sse2>(in + (x + k) * channels + c, params);
      _MM_TRANSPOSE4_PS(block[0], block[1], block[2], block[3]);
      for (int k = 0; k < 4; ++k) Sse2::Store(out + (c + k) * width + x, block[k]);
    }
  }
}

void PadQuantRows(const int16_t* in, int16_t* out, int row_length, int rows, int pad_before,
                  int pad_after, int16_t zero_point) {
  out = std::fill_n(out, pad_before * row_length, zero_point);
  out = std::copy_n(in, rows * row_length, out);
  std::fill_n(out, pad_after * row_length, zero_point);
}

void UpsamplePadQuantRows(const int16_t* in, int16_t* out, int row_length, int rows, int pad_before,
                          int pad_after, int16_t zero_point) {
  out = std::fill_n(out, pad_before * row_length, zero_point);
  for (int row = 0; row < 2 * rows; ++row) {
    out = std::copy_n(in + row / 2 * row_length, row_length, out);
  }
  std::fill_n(out, pad_after * row_length, zero_point);
}

void RequantizeConcat(const CodeTensor& first, const CodeTensor& second, int16_t* out, int rows,
                      QuantParams params) {
  const int channels = first.channels + second.channels;
  Rescale(first, out, channels, rows, params);
  Rescale(second, out + first.channels, channels, rows, params);
}

}  // namespace quorvelex
