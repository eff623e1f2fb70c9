#pragma once

#include <vector>

#include "kernels/aligned.h"
#include "kernels/speaker/kernel_table.h"
#include "speaker/dense_tdnn_weights.h"
#include "speaker/window.h"

namespace quorvelex {

struct NormedConv {
  explicit NormedConv(const NormedConvWeights& bound) : conv(bound.conv), norm(bound.norm) {}

  Conv1dWeights conv;
  BatchNorm1dTd norm;
};

// What the backbones of both speaker networks share: a time-delay layer, dense blocks that each end
// in a transit layer, and the pooling over all frames.
class DenseTdnn {
 public:
  DenseTdnn(const TdnnKernels& kernels, const DenseTdnnWeights& weights);

  // Reads 1 to kSpeakerWindowFrames packed rows. Writes the mean of every output channel, and then
  // every standard deviation.
  void Forward(const float* features, int frames, float* statistics);

 private:
  struct Layer {
    explicit Layer(const DenseTdnnLayerWeights& bound)
        : bottleneck(bound.bottleneck), bottleneck_norm(bound.bottleneck_norm), mask(bound.mask) {}

    NormedConv bottleneck;
    BatchNorm1dTd bottleneck_norm;
    CamWeights mask;
  };

  struct Block {
    explicit Block(const DenseBlockWeights& bound)
        : layers(bound.layers.begin(), bound.layers.end()), transit(bound.transit) {}

    std::vector<Layer> layers;
    NormedConv transit;
  };

  static constexpr int kMaxFrames = (kSpeakerWindowFrames + 1) / 2;
  static constexpr int kMaxBottleneck = kBottleneckPerGrowth * kMaxGrowth;

  void TdnnLayer(const float* features, int frames);
  void DenseTdnnBlock(const Block& block);
  void TransitLayer(const NormedConv& transit);
  void NormalizeAndConvolve(const NormedConv& layer, OutputRows out);
  void CamLayer(const CamWeights& mask, InputRows in, OutputRows out) const;

  const TdnnKernels& kernels_;
  NormedConv tdnn_;
  std::vector<Block> blocks_;
  BatchNorm1dTd output_norm_;

  int out_frames_ = 0;
  // Its rows are always kMaxDenseChannels apart: a dense layer appends its channels in place.
  Aligned<float, kMaxFrames * kMaxDenseChannels> map_{};
  Aligned<float, kMaxFrames * kMaxDenseChannels> normalized_{};
  Aligned<float, kMaxFrames * kMaxBottleneck> bottleneck_out_{};
};

}  // namespace quorvelex
