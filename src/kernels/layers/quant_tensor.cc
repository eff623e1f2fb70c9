/*
 * Converts tensors between floats and int16 codes, and pads, upsamples and joins code tensors on
 * their way between layers. Quantize and Dequantize hold the arithmetic for one vector or one
 * value, and the public conversions differ in how they walk memory. Joining goes through Rescale,
 * once per tensor. No state is kept between calls, and the caller provides every output buffer at
 * its full size.
 */
#include "kernels/layers/quant_tensor.h"

#include <algorithm>

#include "kernels/layers/code_rescale.h"
#include "kernels/layers/rounding.h"
#include "kernels/simd/sse2.h"

namespace quorvelex {
namespace {

using simd::Scalar;
using simd::Sse2;

template <class Lanes>
void Quantize(typename Lanes::Float value, int16_t* out, QuantParams params) {
  // Rounding comes before the zero point is added, so that ties go away from real zero. With zero
  // point 10, a value of -0.5 steps becomes -1 and then code 9; rounding 9.5 instead would give
  // 10.
  const auto steps = RoundHalfAway<Lanes>(value / params.scale);
  Lanes::StoreInt16(out, Lanes::AddInt(steps, Lanes::SplatInt(params.zero_point)));
}

template <class Lanes>
typename Lanes::Float Dequantize(const int16_t* in, QuantParams params) {
  const auto steps = Lanes::AddInt(Lanes::LoadInt16(in), Lanes::SplatInt(-params.zero_point));
  return Lanes::ToFloat(steps) * params.scale;
}

// Writes the tensor into `out`, whose rows are `out_channels` apart. Ties round away from zero in
// every build; a code wraps at 16 bits.
void Rescale(const CodeTensor& in, int16_t* out, int out_channels, int rows, QuantParams params) {
  const CodeRescale rescale(in.params, params);
  const auto recode = [&](Sse2::Int codes) { return rescale.Apply<Sse2, TiesAwayFromZero>(codes); };
  const int channels = in.channels;
  const int16_t* codes = in.codes;
  for (int row = 0; row < rows; ++row, codes += channels, out += out_channels) {
    // Each pass reads and writes eight codes, so a channel count that is not a multiple of 8 would
    // run into the neighbouring codes.
    for (int c = 0; c < channels; c += 2 * Sse2::kWidth) {
      // The even and the odd codes stay in their halves of each lane, which saves all shuffles.
      const Sse2::Int pairs = Sse2::LoadPairs(codes + c);
      // Shifting up and back sign-extends the low code. A lane of 0x0005FFFE holds -2 as its even
      // code and 5 as its odd one.
      const Sse2::Int even = recode(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16));
      const Sse2::Int odd = recode(_mm_srai_epi32(pairs, 16));
      // The mask clears the sign bits of a negative even code, which would otherwise overwrite the
      // odd half.
      const Sse2::Int both = (even & Sse2::SplatInt(0xffff)) | _mm_slli_epi32(odd, 16);
      _mm_storeu_si128(reinterpret_cast<Sse2::Int*>(out + c), both);
    }
  }
}

}  // namespace

void QuantizeCodes(const float* in, int16_t* out, int count, QuantParams params) {
  int i = 0;
  for (; i + Sse2::kWidth <= count; i += Sse2::kWidth) {
    Quantize<Sse2>(Sse2::Load(in + i), out + i, params);
  }
  // The tail uses the same rounding rule as the vectors, so a value's code does not depend on its
  // index.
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
      // After the transpose, row k holds position x + k for channels c to c + 3, which lie side by
      // side in `out`. With 8 channels and width 4, channel 5 at position 2 goes from in[22] to
      // out[21].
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
    // The division must come first: for row 3 of length 8 it gives source row 1, offset 8, where 3
    // * 8 / 2 would start mid-row at 12.
    out = std::copy_n(in + row / 2 * row_length, row_length, out);
  }
  std::fill_n(out, pad_after * row_length, zero_point);
}

void RequantizeConcat(const CodeTensor& first, const CodeTensor& second, int16_t* out, int rows,
                      QuantParams params) {
  const int channels = first.channels + second.channels;
  Rescale(first, out, channels, rows, params);
  // The first pass leaves a gap in every row that this one fills. With 8 and 16 channels, rows are
  // 24 apart and the second tensor starts at code 8.
  Rescale(second, out + first.channels, channels, rows, params);
}

}  // namespace quorvelex
