#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kernels/aligned.h"
#include "kernels/layers/prepare.h"
#include "kernels/quantize/shapes.h"
#include "kernels/quantize/slot_groups.h"

namespace quorvelex {

template <size_t kStages>
struct QuantCoreWeights {
  std::array<QuantWeights, kStages + 1> encoders;
  std::array<QuantWeights, kStages> joins;
  std::array<QuantWeights, kStages> decoders;
};

template <size_t kStages>
constexpr QuantCoreWeights<kStages> BindQuantCore(const WeightScope& core,
                                                  const QuantCoreShapes<kStages>& shapes) {
  const auto bind = [&](const WeightScope& layer, const LayerShape& shape) {
    const bool shuffled = shapes.shuffles && shape.groups > 1 && !shape.depthwise();
    return shuffled ? BindQuantBn(layer, shape) : BindQuant(layer, shape);
  };
  QuantCoreWeights<kStages> weights{};
  for (size_t i = 0; i <= kStages; ++i) {
    weights.encoders[i] = bind(core / "encoders" / i, shapes.encoders[i]);
  }
  weights.encoders[shapes.kLeakyEncoder].activation = QuantActivation::kLeakyRelu;
  for (size_t i = 0; i < kStages; ++i) {
    weights.joins[i] = bind(core / "joins" / i, shapes.joins[i]);
    weights.decoders[i] = bind(core / "decoders" / i, shapes.decoders[i]);
  }
  return weights;
}

// The integer part of a U-Net along frequency, with floats at both ends and at the bottleneck.
// It remembers nothing between frames: its owner runs the recurrent layers between the two halves.
template <class Format, size_t kStages>
class QuantCore {
 public:
  static constexpr int kWidth = 128;
  static constexpr int kInputSize = 8 * kWidth;
  static constexpr int kOutputSize = 16 * kWidth;
  // The transposes at both ends take blocks of 4 channels and 4 positions.
  static_assert(kWidth % 4 == 0 && kInputSize / kWidth % 4 == 0 && kOutputSize / kWidth % 4 == 0);

  // Whether the layers fit the buffers below: the input and output at both ends, no encoder's
  // output larger than the input, no join's or decoder's larger than the output, each join's
  // input within `joined_`, and joined tensors in whole blocks of 8 channels.
  static constexpr bool Fits(const QuantCoreShapes<kStages>& shapes) {
    bool fits = shapes.encoders.front().in_size() == kInputSize &&
                shapes.encoders.front().in_width == kWidth &&
                shapes.decoders.back().out_size() == kOutputSize;
    for (const LayerShape& encoder : shapes.encoders) {
      fits = fits && encoder.out_size() <= kInputSize && encoder.out_channels % 8 == 0;
    }
    for (size_t i = 0; i < kStages; ++i) {
      fits = fits && shapes.joins[i].in_size() <= kInputSize + kOutputSize &&
             shapes.joins[i].out_size() <= kOutputSize &&
             shapes.decoders[i].out_size() <= kOutputSize &&
             shapes.decoders[i].out_channels % 8 == 0;
    }
    return fits;
  }

  QuantCore(const QuantCoreWeights<kStages>& weights, const QuantCoreSlots<Format, kStages>& slots)
      : slots_(slots),
        encoders_(PrepareAll<Layer>(weights.encoders)),
        joins_(PrepareAll<Layer>(weights.joins)),
        decoders_(PrepareAll<Layer>(weights.decoders)) {}

  // Takes 8 channels of 128 positions. Returns the bottleneck, position-major, which stays valid
  // until the next call.
  const float* Encode(const float* in) {
    QuantizeTranspose(in, a_.data(), kInputSize / kWidth, kWidth, encoders_.front().input());
    for (size_t i = 0; i <= kStages; ++i) {
      const int16_t* source = i == 0 ? a_.data() : encoded_[i - 1].data();
      (*slots_.encoders[i])(source, encoded_[i].data(), encoders_[i]);
    }
    const Layer& last = encoders_.back();
    DequantizeCodes(encoded_.back().data(), bottleneck_.data(), last.shape.out_size(),
                    last.output());
    return bottleneck_.data();
  }

  // `recurrent` has the bottleneck's shape. Writes 16 channels of 128 positions.
  void Decode(const float* recurrent, float* out) {
    JoinBottleneck(recurrent);
    for (size_t stage = 0; stage < kStages; ++stage) {
      if (stage > 0) JoinSkip(stage);
      (*slots_.joins[stage])(joined_.data(), a_.data(), joins_[stage]);
      (*slots_.decoders[stage])(a_.data(), b_.data(), decoders_[stage]);
    }
    DequantizeTranspose(b_.data(), out, kOutputSize / kWidth, kWidth, decoders_.back().output());
  }

 private:
  using Layer = QuantLayerBundle<Format>;

  void JoinBottleneck(const float* recurrent) {
    const Layer& join = joins_.front();
    const int half = join.shape.first_channels;
    for (int x = 0; x < join.shape.in_width; ++x) {
      QuantizeCodes(recurrent + x * half, &joined_[2 * x * half], half, join.input());
      QuantizeCodes(&bottleneck_[x * half], &joined_[(2 * x + 1) * half], half, join.input());
    }
  }

  // The skip is the last encoder output of the stage's width.
  void JoinSkip(size_t stage) {
    const Layer& join = joins_[stage];
    size_t skip = kStages;
    while (encoders_[skip].shape.out_width != join.shape.in_width) --skip;
    RequantizeConcat(OutputOf(encoders_[skip], encoded_[skip].data()),
                     OutputOf(decoders_[stage - 1], b_.data()), joined_.data(), join.shape.in_width,
                     join.input());
  }

  static CodeTensor OutputOf(const Layer& layer, const int16_t* codes) {
    return {codes, layer.shape.out_channels, layer.output()};
  }

  const QuantCoreSlots<Format, kStages> slots_;
  const std::array<Layer, kStages + 1> encoders_;
  const std::array<Layer, kStages> joins_;
  const std::array<Layer, kStages> decoders_;

  // No encoder's output is larger than the input, and no decoder's than the output.
  std::array<Aligned<int16_t, kInputSize>, kStages + 1> encoded_{};
  Aligned<float, kInputSize> bottleneck_{};
  Aligned<int16_t, kInputSize + kOutputSize> joined_{};
  Aligned<int16_t, kOutputSize> a_{}, b_{};
};

static_assert(QuantCore<Codes8, dense_unet::kCore.decoders.size()>::Fits(dense_unet::kCore));
static_assert(QuantCore<Codes8, mode4::kCore.decoders.size()>::Fits(mode4::kCore));

}  // namespace quorvelex
