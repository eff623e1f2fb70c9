#pragma once

#include "kernels/aligned.h"
#include "kernels/speaker/kernel_table.h"
#include "speaker/fcm_weights.h"
#include "speaker/window.h"

namespace quorvelex {

inline constexpr int kFcmOutputBins = kFbankBins / 8;

struct SeparableTd {
  explicit SeparableTd(const SeparableWeights& bound)
      : depthwise(bound.depthwise), pointwise(bound.pointwise), norm(bound.norm) {}

  const float* depthwise;
  const float* pointwise;
  BatchNorm2dTd norm;
};

// Two separable layers, whose input is added to their output.
struct BasicResBlockTd {
  explicit BasicResBlockTd(const ResBlockWeights& bound)
      : first(bound.first), second(bound.second) {}

  SeparableTd first;
  SeparableTd second;
};

// The same at half the bins, so that the input too goes through a layer, of one tap.
struct DepthwiseBasicResBlockScTd : BasicResBlockTd {
  explicit DepthwiseBasicResBlockScTd(const ResBlockWeights& bound)
      : BasicResBlockTd(bound), shortcut(bound.shortcut) {}

  SeparableTd shortcut;
};

// The front end of both speaker networks: separable convolutions over bins and frames that take the
// 80 bins down to 10 and keep the frames. Megabytes large, so not for the stack.
template <int kChannels>
class DepthWiseFcmTd {
 public:
  static constexpr int kOutputs = kChannels * kFcmOutputBins;

  DepthWiseFcmTd(const FcmKernels<kChannels>& kernels, const FcmWeightTable& weights);

  // Reads [kFbankBins][frames], for 1 to kSpeakerWindowFrames frames. Returns
  // [frames][kChannels][kFcmOutputBins], which last until the next call.
  const float* Forward(const float* fbank, int frames);

 private:
  // A map is [bin][frame][channel], with room for a whole window in every bin's plane. Layers run
  // plane by plane, so that what one hands to the next stays in the cache.
  static constexpr int kPlaneSize = kSpeakerWindowFrames * kChannels;
  template <int kBins>
  using Map = Aligned<float, kBins * kPlaneSize>;

  void RunStem(const float* fbank, float* out);
  void RunBlock(const DepthwiseBasicResBlockScTd& block, const float* in, int out_bins, float* out);
  void RunBlock(const BasicResBlockTd& block, const float* in, int bins, float* out);
  void RunMainPath(const BasicResBlockTd& block, const float* in, int stride, int out_bins,
                   float* out);
  void RunFinalStage(const float* in);
  void RunSeparable(const SeparableTd& layer, PlaneTriple in,
                    typename FcmKernels<kChannels>::Norm norm, float* out);

  const FcmKernels<kChannels>& kernels_;
  SeparableTd stem_;
  DepthwiseBasicResBlockScTd block1_;
  BasicResBlockTd block2_;
  DepthwiseBasicResBlockScTd block3_;
  BasicResBlockTd block4_;
  SeparableTd final_;

  int frames_ = 0;
  Map<kFbankBins> map80_{};
  Map<kFbankBins / 2> map40_{};
  Map<kFbankBins / 2> inner_{};  // between the two layers of a block
  Map<1> depthwise_out_{};
  Map<1> plane_{};
  Aligned<float, kSpeakerWindowFrames * kOutputs> out_{};
};

extern template class DepthWiseFcmTd<kCamppChannels>;
extern template class DepthWiseFcmTd<kOsdChannels>;

}  // namespace quorvelex
