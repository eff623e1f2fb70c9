#pragma once

#include <memory>

#include "platform/exception_barrier.h"
#include "speaker/depthwise_fcm.h"
#include "speaker/fbank_extractor.h"

namespace quorvelex {

// The three stages of a speaker network, with all the memory that they need.
template <int kChannels, class Backbone>
struct SpeakerNetwork {
  static_assert(DepthWiseFcmTd<kChannels>::kOutputs == Backbone::kInputs);

  // Returns null if memory runs out.
  static std::unique_ptr<SpeakerNetwork> Create(const SpeakerKernels<kChannels>& kernels,
                                                const FcmWeightTable& front_end_weights) {
    std::unique_ptr<SpeakerNetwork> network;
    CatchAll([&] { network = std::make_unique<SpeakerNetwork>(kernels, front_end_weights); });
    return network;
  }

  SpeakerNetwork(const SpeakerKernels<kChannels>& kernels, const FcmWeightTable& front_end_weights)
      : front_end(kernels.front_end, front_end_weights), backbone(kernels.backbone) {
    fbank.Init();
  }

  FbankExtractor fbank;
  DepthWiseFcmTd<kChannels> front_end;
  Backbone backbone;
};

}  // namespace quorvelex
