// The clustering of a meeting too small for spectral clustering.
#pragma once

#include <span>
#include <vector>

#include "diarization/label_utilities.h"

namespace quorvelex {

// Average-linkage clustering of the confident embeddings on cosine distance, merging while the
// closest pair of clusters is at most 0.6 apart; each uncertain embedding then joins the cluster
// whose mean it is most similar to. Labels are numbered from 0 in order of first appearance; with
// fewer than two confident embeddings every segment gets 0.
Labels ClusterSmallMeeting(std::span<const Embedding> embeddings,
                           const std::vector<bool>& uncertain);

}  // namespace quorvelex
