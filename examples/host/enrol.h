#pragma once

#include <filesystem>
#include <vector>

namespace host {

struct EnrolOptions {
  std::filesystem::path input;
  std::filesystem::path embedding;
};

// Computes the speaker embedding of the speech in a 16 kHz mono file and writes it as text: the
// mean of the module's embeddings of each 1.55 s of it. Refuses a file with less speech than that.
void Enrol(const EnrolOptions& options);

// The mean direction of `embeddings`, at their mean length; empty for none. A stretch of a second
// and a half holds a few words, and one speaker's stretches differ nearly as much as two speakers'
// do: their mean stands for the voice.
std::vector<float> MeanDirection(const std::vector<std::vector<float>>& embeddings);

}  // namespace host
