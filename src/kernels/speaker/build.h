/*
 * Assembles a speaker network's kernel table for one lane type and channel count, at compile time.
 * The rounding of each batch norm isn't named here: it is deduced from the type of the table's
 * pointer.
 */
#pragma once

#include "kernels/speaker/batch_norm.h"
#include "kernels/speaker/fcm_layers.h"
#include "kernels/speaker/kernel_table.h"
#include "kernels/speaker/tdnn_layers.h"

namespace quorvelex::speaker {

template <class Lanes, int kChannels>
consteval SpeakerKernels<kChannels> Build() {
  // The front end's plane loops step by whole vectors and have no tail. Twelve channels thus fit
  // four lanes but not eight.
  static_assert(kChannels % Lanes::kWidth == 0);
  // This layer has a single channel, so it runs on single values; 1 / kWidth would leave it no
  // vectors at all.
  return {.front_end = {.StemDepthwise = DepthwiseConv3x3<typename Lanes::Tail, 1>,
                        .StemPointwise = StemPointwise<Lanes, kChannels>,
                        .DepthwiseConv3x3 = DepthwiseConv3x3<Lanes, kChannels>,
                        .DepthwiseConv1x1 = DepthwiseConv1x1<Lanes, kChannels>,
                        .PointwiseConv1x1 = PointwiseConv1x1<Lanes, kChannels>,
                        .BatchNorm = BatchNorm<Lanes, AfterNorm::kNothing>,
                        .BatchNormRelu = BatchNorm<Lanes, AfterNorm::kRelu>,
                        .AddRelu = AddRelu<Lanes, kChannels>},
          .backbone = {.TdnnConv = TapConv1d<Lanes, TdnnTaps<Lanes>>,
                       .CamLocalConv = TapConv1d<Lanes, CamLocalTaps<Lanes>>,
                       .PointwiseConv1d = PointwiseConv1d<Lanes>,
                       .CamLayerConv = CamLayerConv<Lanes>,
                       .BatchNormRelu = BatchNorm<Lanes, AfterNorm::kRelu>}};
}

}  // namespace quorvelex::speaker
