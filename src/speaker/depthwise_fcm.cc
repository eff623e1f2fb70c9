#include "speaker/depthwise_fcm.h"

namespace quorvelex {
namespace {

PlaneTriple Around(int bin, const float* map, int bins, int plane_size) {
  const float* centre = map + bin * plane_size;
  return {{bin > 0 ? centre - plane_size : nullptr, centre,
           bin + 1 < bins ? centre + plane_size : nullptr}};
}

}  // namespace

template <int kChannels>
DepthWiseFcmTd<kChannels>::DepthWiseFcmTd(const FcmKernels<kChannels>& kernels,
                                          const FcmWeightTable& weights)
    : kernels_(kernels),
      stem_(weights.stem),
      block1_(weights.blocks[0]),
      block2_(weights.blocks[1]),
      block3_(weights.blocks[2]),
      block4_(weights.blocks[3]),
      final_(weights.final_stage) {}

template <int kChannels>
const float* DepthWiseFcmTd<kChannels>::Forward(const float* fbank, int frames) {
  frames_ = frames;
  RunStem(fbank, map80_.data());
  RunBlock(block1_, map80_.data(), kFbankBins / 2, map40_.data());
  RunBlock(block2_, map40_.data(), kFbankBins / 2, map80_.data());
  RunBlock(block3_, map80_.data(), kFbankBins / 4, map40_.data());
  RunBlock(block4_, map40_.data(), kFbankBins / 4, map80_.data());
  RunFinalStage(map80_.data());
  return out_.data();
}

template <int kChannels>
void DepthWiseFcmTd<kChannels>::RunStem(const float* fbank, float* out) {
  for (int bin = 0; bin < kFbankBins; ++bin, out += kPlaneSize) {
    kernels_.StemDepthwise(Around(bin, fbank, kFbankBins, frames_), stem_.depthwise, frames_,
                           depthwise_out_.data());
    kernels_.StemPointwise(depthwise_out_.data(), stem_.pointwise, frames_, out);
    kernels_.BatchNormRelu({out, kChannels}, stem_.norm, frames_, {out, kChannels});
  }
}

template <int kChannels>
void DepthWiseFcmTd<kChannels>::RunBlock(const DepthwiseBasicResBlockScTd& block, const float* in,
                                         int out_bins, float* out) {
  RunMainPath(block, in, 2, out_bins, out);
  const SeparableTd& layer = block.shortcut;
  float* shortcut = plane_.data();
  for (int bin = 0; bin < out_bins; ++bin) {
    kernels_.DepthwiseConv1x1(in + 2 * bin * kPlaneSize, layer.depthwise, frames_,
                              depthwise_out_.data());
    kernels_.PointwiseConv1x1(depthwise_out_.data(), layer.pointwise, frames_, shortcut);
    kernels_.BatchNorm({shortcut, kChannels}, layer.norm, frames_, {shortcut, kChannels});
    kernels_.AddRelu(shortcut, frames_, out + bin * kPlaneSize);
  }
}

template <int kChannels>
void DepthWiseFcmTd<kChannels>::RunBlock(const BasicResBlockTd& block, const float* in, int bins,
                                         float* out) {
  RunMainPath(block, in, 1, bins, out);
  for (int bin = 0; bin < bins; ++bin) {
    kernels_.AddRelu(in + bin * kPlaneSize, frames_, out + bin * kPlaneSize);
  }
}

template <int kChannels>
void DepthWiseFcmTd<kChannels>::RunMainPath(const BasicResBlockTd& block, const float* in,
                                            int stride, int out_bins, float* out) {
  for (int bin = 0; bin < out_bins; ++bin) {
    RunSeparable(block.first, Around(stride * bin, in, stride * out_bins, kPlaneSize),
                 kernels_.BatchNormRelu, &inner_[bin * kPlaneSize]);
  }
  for (int bin = 0; bin < out_bins; ++bin) {
    RunSeparable(block.second, Around(bin, inner_.data(), out_bins, kPlaneSize), kernels_.BatchNorm,
                 out + bin * kPlaneSize);
  }
}

template <int kChannels>
void DepthWiseFcmTd<kChannels>::RunFinalStage(const float* in) {
  for (int bin = 0; bin < kFcmOutputBins; ++bin) {
    RunSeparable(final_, Around(2 * bin, in, 2 * kFcmOutputBins, kPlaneSize),
                 kernels_.BatchNormRelu, plane_.data());
    for (int i = 0; i < frames_ * kChannels; ++i) out_[i * kFcmOutputBins + bin] = plane_[i];
  }
}

template <int kChannels>
void DepthWiseFcmTd<kChannels>::RunSeparable(const SeparableTd& layer, PlaneTriple in,
                                             typename FcmKernels<kChannels>::Norm norm,
                                             float* out) {
  kernels_.DepthwiseConv3x3(in, layer.depthwise, frames_, depthwise_out_.data());
  kernels_.PointwiseConv1x1(depthwise_out_.data(), layer.pointwise, frames_, out);
  norm({out, kChannels}, layer.norm, frames_, {out, kChannels});
}

template class DepthWiseFcmTd<kCamppChannels>;
template class DepthWiseFcmTd<kOsdChannels>;

}  // namespace quorvelex
