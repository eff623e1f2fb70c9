// Code tensors: int16 values, position-major, with one scale and zero point per tensor.
//
// Nothing here clamps. A code outside its format's range goes into the next layer as it is, and
// only wraps at 16 bits.
#pragma once

#include <cstdint>

namespace quorvelex {

// The real value of the code q is (q - zero_point) * scale.
struct QuantParams {
  float scale;
  int16_t zero_point;
};

// Both keep the layout.
void QuantizeCodes(const float* in, int16_t* out, int count, QuantParams params);
void DequantizeCodes(const int16_t* in, float* out, int count, QuantParams params);

// Between floats [channels][width] and codes [width][channels]. Both counts are multiples of 4.
void QuantizeTranspose(const float* in, int16_t* out, int channels, int width, QuantParams params);
void DequantizeTranspose(const int16_t* in, float* out, int channels, int width,
                         QuantParams params);

// Copies `rows` rows of `row_length` codes, with rows of real zeros before and after them.
void PadQuantRows(const int16_t* in, int16_t* out, int row_length, int rows, int pad_before,
                  int pad_after, int16_t zero_point);

// The same with every row written twice.
void UpsamplePadQuantRows(const int16_t* in, int16_t* out, int row_length, int rows, int pad_before,
                          int pad_after, int16_t zero_point);

struct CodeTensor {
  const int16_t* codes;
  int channels;  // a multiple of 8
  QuantParams params;
};

// Joins two tensors of `rows` positions along their channels, rescaling both to `params`.
void RequantizeConcat(const CodeTensor& first, const CodeTensor& second, int16_t* out, int rows,
                      QuantParams params);

}  // namespace quorvelex
