// The builds of the speaker networks. They form the same products, and differ only in the order in
// which the convolutions across channels add them. A table is constant, so every network keeps the
// build that it was made with.
#pragma once

#include "kernels/speaker/layers.h"
#include "quorvelex/cpu_feature_level.h"

namespace quorvelex {

// The planes of three neighbouring bins; null beyond the edge of the map.
struct PlaneTriple {
  const float* bins[3];
};

// The front end's layers. Each makes one plane: the rows of one bin, packed.
template <int kChannels>
struct FcmKernels {
  template <class Input>
  using Conv = void (*)(Input in, const float* weights, int frames, float* out);
  using Norm = void (*)(InputRows in, const BatchNorm2dTd& norm, int frames, OutputRows out);

  Conv<PlaneTriple> StemDepthwise;      // 3x3 on one channel
  Conv<const float*> StemPointwise;     // from one channel
  Conv<PlaneTriple> DepthwiseConv3x3;   // weights [channel][bin][frame]
  Conv<const float*> DepthwiseConv1x1;  // weights [channel]
  Conv<const float*> PointwiseConv1x1;  // weights [out][in]
  Norm BatchNorm;
  Norm BatchNormRelu;
  void (*AddRelu)(const float* shortcut, int frames, float* plane);
};

// The backbone's layers. `frames` counts the input's rows.
struct TdnnKernels {
  using Conv = void (*)(InputRows in, const Conv1dWeights& conv, int frames, OutputRows out);

  Conv TdnnConv;         // 5 taps; input channels in whole eights
  Conv CamLocalConv;     // 3 taps; likewise
  Conv PointwiseConv1d;  // 1 tap
  void (*CamLayerConv)(const DenseWeights& layer, const float* in, int inputs, int outputs,
                       float* out);
  void (*BatchNormRelu)(InputRows in, const BatchNorm1dTd& norm, int frames, OutputRows out);
};

template <int kChannels>
struct SpeakerKernels {
  FcmKernels<kChannels> front_end;
  TdnnKernels backbone;
};

inline constexpr int kCamppChannels = 32;
inline constexpr int kOsdChannels = 12;
using CamppKernels = SpeakerKernels<kCamppChannels>;
using OsdKernels = SpeakerKernels<kOsdChannels>;

extern const CamppKernels kCamppKernelsGeneric;
extern const CamppKernels kCamppKernelsSse;
extern const CamppKernels kCamppKernelsAvx;
extern const OsdKernels kOsdKernelsGeneric;
extern const OsdKernels kOsdKernelsSse;

const CamppKernels& ChooseCamppKernels(CpuFeatureLevel level);
const OsdKernels& ChooseOsdKernels(CpuFeatureLevel level);

}  // namespace quorvelex
