/*
 * Binds and runs a U-Net that has float dense blocks around an integer core. Encode and Decode
 * form a pair for each frame: Encode leaves its dense block's output and the core's encoder
 * results in members, and Decode reads them as skips. The owner turns the returned bottleneck into
 * recurrent values in between. Three float buffers are reused along the way, so the order of the
 * calls matters.
 */
#pragma once

#include <array>

#include "denoise/denoise_calculate.h"
#include "denoise/quantize/quant_core.h"

namespace quorvelex::dense_unet {

using BlockWeights = std::array<ConvBnWeights, kDenseBlock.size()>;

struct Weights {
  ConvBnWeights input;
  BlockWeights input_block;
  QuantCoreWeights<kCore.joins.size()> core;
  ConvBnWeights output_join;
  BlockWeights output_block;
  std::array<ConvBnWeights, 2> output_upsampling;
  DenseWeights mask_re;
  DenseWeights mask_im;
};

constexpr Weights Bind(const WeightScope& unet) {
  // The two dense blocks have the same shapes and differ only in their weights, so one binder
  // serves both.
  const auto bind_block = [](const WeightScope& block) {
    BlockWeights weights{};
    for (size_t i = 0; i < weights.size(); ++i) weights[i] = BindConvBn(block / i, kDenseBlock[i]);
    return weights;
  };
  return {.input = BindConvBn(unet / "input", kSpectrumInput),
          .input_block = bind_block(unet / "input_block"),
          .core = BindQuantCore(unet / "core", kCore),
          .output_join = BindConvBn(unet / "output_join", kOutputJoin, BatchNormRoot::kSingle),
          .output_block = bind_block(unet / "output_block"),
          .output_upsampling = BindTwoPhaseConvBn(unet / "output_upsampling", kOutputUpsampling),
          .mask_re = BindDense(unet / "heads" / "re", kMaskHead.in_channels, 1),
          .mask_im = BindDense(unet / "heads" / "im", kMaskHead.in_channels, 1)};
}

// An integer U-Net between two float dense blocks, in either number format. Its owner runs the
// recurrent layers between `Encode` and `Decode`.
template <class Format>
class Unet {
 public:
  // Both arguments must outlive the network.
  Unet(const Weights& weights, const DenseUnetKernels<Format>& kernels)
      : weights_(weights),
        kernels_(kernels),
        input_(weights.input),
        input_block_(PrepareAll<ConvBnLayer>(weights.input_block)),
        core_(weights.core, kernels.core()),
        output_join_(weights.output_join),
        output_block_(PrepareAll<ConvBnLayer>(weights.output_block)),
        output_upsampling_(PrepareAll<ConvBnLayer>(weights.output_upsampling)) {}

  // `spectrum` is two rows of bins. Returns kBottleneckSize values, valid until the next call.
  const float* Encode(const float* spectrum, const BinValues& magnitude) {
    const auto& k = kernels_;
    k.DualInputConvBnHardswish(spectrum, magnitude.data(), Stacked(0), input_);
    // Each layer reads from the start of the stack, over the input and what earlier layers have
    // put behind it: the second needs slabs 0 and 1, the third slabs 0 to 2. They must run in this
    // order. The stack is only as large as the last layer's input, so that layer writes elsewhere.
    k.DenseConvBnHardswishA(Stacked(0), Stacked(1), input_block_[0]);
    k.DenseConvBnHardswishB(Stacked(0), Stacked(2), input_block_[1]);
    k.DenseConvBnHardswishC(Stacked(0), block_output_.data(), input_block_[2]);
    return core_.Encode(block_output_.data());
  }

  // Turns kBottleneckSize recurrent values into the frame's unbounded complex mask.
  void Decode(const float* recurrent, BinValues& mask_re, BinValues& mask_im) {
    const auto& k = kernels_;
    core_.Decode(recurrent, wide_.data());
    // block_output_ still holds what Encode left there. The output block overwrites it below, so a
    // second Decode without a new Encode would take the wrong skip. The stack is free by now and
    // starts afresh with this result.
    k.SkipConvBnHardswish(block_output_.data(), wide_.data(), Stacked(0), output_join_);
    k.DenseConvBnHardswishD(Stacked(0), Stacked(1), output_block_[0]);
    k.DenseConvBnHardswishE(Stacked(0), Stacked(2), output_block_[1]);
    k.DenseConvBnHardswishF(Stacked(0), block_output_.data(), output_block_[2]);
    // The core's output in wide_ was used up by the output join, so the upsampled result can take
    // its place.
    k.UpsampleConvBnHardswishA(block_output_.data(), wide_.data(), output_upsampling_[0],
                               output_upsampling_[1]);
    k.PointwiseConvBias(wide_.data(), mask_re.data(), weights_.mask_re);
    // The upsampled channels are split between the heads: the real one reads the first in_size()
    // floats, this one the in_size() floats after them.
    k.PointwiseConvBias(wide_.data() + kMaskHead.in_size(), mask_im.data(), weights_.mask_im);
  }

 private:
  using Block = std::array<ConvBnLayer, kDenseBlock.size()>;
  // The size of one slab of the stack, so Stacked(2) starts 2 * kLayerSize floats in.
  static constexpr int kLayerSize = kSpectrumInput.out_size();

  // A dense block's layers write behind their input, so that joining them takes no copy.
  float* Stacked(int layer) { return &stack_[layer * kLayerSize]; }

  // Kept because the mask heads read their weights from here on each Decode; the convolutions use
  // the prepared layers below.
  const Weights& weights_;
  const DenseUnetKernels<Format>& kernels_;
  const ConvBnLayer input_;
  const Block input_block_;
  QuantCore<Format, kCore.joins.size()> core_;
  const ConvBnLayer output_join_;
  const Block output_block_;
  const std::array<ConvBnLayer, 2> output_upsampling_;

  Aligned<float, kDenseBlock.back().in_size()> stack_{};
  Aligned<float, kLayerSize> block_output_{};
  Aligned<float, kOutputUpsampling.out_size()> wide_{};
};

}  // namespace quorvelex::dense_unet
