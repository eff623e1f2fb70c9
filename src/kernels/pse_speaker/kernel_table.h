#pragma once

#include "kernels/kernel_slot.h"
#include "kernels/pse_speaker/speaker_layers.h"
#include "quorvelex/cpu_feature_level.h"

namespace quorvelex {

// The layers of the speaker-embedding head.
struct PseSpeakerKernelTable {
  KernelSlot<const float* const (&)[kHistoryStreams], float*, const DenseWeights&> ConcatDense;
  KernelSlot<const float*, float*, const AttentionWeights&> AttentionSoftmax;
  // (in, out, layer): kFusedChannels to the embedding.
  KernelSlot<const float*, float*, const DenseWeights&> Dense;
  KernelSlot<float*, const LayerNormWeights&> RowNorm;
};

// Fills the process-wide table with the AVX, SSE2 or plain build, and returns it.
const PseSpeakerKernelTable& InstallPseSpeakerKernels(CpuFeatureLevel level);

void InstallPseSpeakerKernelsAvx(PseSpeakerKernelTable& table);

}  // namespace quorvelex
