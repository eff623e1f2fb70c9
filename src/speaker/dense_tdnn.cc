#include "speaker/dense_tdnn.h"

#include <algorithm>
#include <array>

#include "kernels/layers/activations.h"
#include "speaker/statistics_pooling.h"

namespace quorvelex {
namespace {

// The frames that share a context, and so a gate.
constexpr int kSegmentFrames = 100;

}  // namespace

DenseTdnn::DenseTdnn(const TdnnKernels& kernels, const DenseTdnnWeights& weights)
    : kernels_(kernels),
      tdnn_(weights.tdnn),
      blocks_(weights.blocks.begin(), weights.blocks.end()),
      output_norm_(weights.output_norm) {}

void DenseTdnn::Forward(const float* features, int frames, float* statistics) {
  out_frames_ = tdnn_.conv.config.OutputFrames(frames);
  TdnnLayer(features, frames);
  for (const Block& block : blocks_) {
    DenseTdnnBlock(block);
    TransitLayer(block.transit);
  }
  const OutputRows map = {map_.data(), kMaxDenseChannels};
  kernels_.BatchNormRelu(map, output_norm_, out_frames_, map);
  PoolStatistics(map, output_norm_.channels, out_frames_, statistics);
}

void DenseTdnn::TdnnLayer(const float* features, int frames) {
  const OutputRows map = {map_.data(), kMaxDenseChannels};
  kernels_.TdnnConv({features, tdnn_.conv.config.in_channels}, tdnn_.conv, frames, map);
  kernels_.BatchNormRelu(map, tdnn_.norm, out_frames_, map);
}

void DenseTdnn::DenseTdnnBlock(const Block& block) {
  for (const Layer& layer : block.layers) {
    const Conv1dConfig& config = layer.bottleneck.conv.config;
    const OutputRows bottleneck = {bottleneck_out_.data(), config.out_channels};
    NormalizeAndConvolve(layer.bottleneck, bottleneck);
    kernels_.BatchNormRelu(bottleneck, layer.bottleneck_norm, out_frames_, bottleneck);
    CamLayer(layer.mask, bottleneck, {&map_[config.in_channels], kMaxDenseChannels});
  }
}

void DenseTdnn::TransitLayer(const NormedConv& transit) {
  NormalizeAndConvolve(transit, {map_.data(), kMaxDenseChannels});
}

void DenseTdnn::NormalizeAndConvolve(const NormedConv& layer, OutputRows out) {
  const OutputRows normalized = {normalized_.data(), kMaxDenseChannels};
  kernels_.BatchNormRelu({map_.data(), kMaxDenseChannels}, layer.norm, out_frames_, normalized);
  kernels_.PointwiseConv1d(normalized, layer.conv, out_frames_, out);
}

void DenseTdnn::CamLayer(const CamWeights& mask, InputRows in, OutputRows out) const {
  const int inputs = mask.local.config.in_channels;
  const int outputs = mask.local.config.out_channels;
  kernels_.CamLocalConv(in, mask.local, out_frames_, out);

  std::array<float, kMaxBottleneck> global_mean, context, hidden, gates;
  ChannelMeans(in, inputs, out_frames_, global_mean.data());
  for (int first = 0; first < out_frames_; first += kSegmentFrames) {
    const int frames = std::min(kSegmentFrames, out_frames_ - first);
    ChannelMeans({in.Row(first), in.stride}, inputs, frames, context.data());
    for (int c = 0; c < inputs; ++c) context[c] += global_mean[c];

    kernels_.CamLayerConv(mask.hidden, context.data(), inputs, mask.hidden_channels, hidden.data());
    for (int c = 0; c < mask.hidden_channels; ++c) hidden[c] = std::max(0.0f, hidden[c]);
    kernels_.CamLayerConv(mask.gate, hidden.data(), mask.hidden_channels, outputs, gates.data());
    for (int c = 0; c < outputs; ++c) gates[c] = WideSigmoid(gates[c]);

    for (int t = first; t < first + frames; ++t) {
      for (int c = 0; c < outputs; ++c) out.Row(t)[c] *= gates[c];
    }
  }
}

}  // namespace quorvelex
