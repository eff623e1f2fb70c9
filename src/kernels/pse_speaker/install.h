/*
 * Binds the four slots of the speaker-embedding table to the layers built for one lane type.
 */
#pragma once

#include "kernels/pse_speaker/kernel_table.h"
#include "quorvelex/denoise.h"

namespace quorvelex::pse_speaker {

// The slot passes no sizes, so this wrapper fixes them and puts the arguments in Dense's order.
template <class Lanes>
void Projection(const float* in, float* out, const DenseWeights& layer) {
  Dense<Lanes>(layer, in, kFusedChannels, kSpeakerEmbeddingSize, out);
}

template <class Lanes>
void Install(PseSpeakerKernelTable& table) {
  table.ConcatDense = ConcatDense<Lanes>;
  table.AttentionSoftmax = AttentionSoftmax<Lanes>;
  table.Dense = Projection<Lanes>;
  table.RowNorm = RowNorm<Lanes>;
}

}  // namespace quorvelex::pse_speaker
