#pragma once

#include <vector>

namespace host {

// The mean direction of `embeddings`, at their mean length; empty for none. A stretch of a second
// and a half holds a few words, and one speaker's stretches differ nearly as much as two speakers'
// do: their mean stands for the voice.
std::vector<float> MeanDirection(const std::vector<std::vector<float>>& embeddings);

}  // namespace host
