// Synthetic speaker embeddings and a clusterer with a fixed seed, for the clustering tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "diarization/label_utilities.h"
#include "diarization/spectral_clusterer.h"

namespace quorvelex::test {

inline constexpr int kVoiceDimensions = 512;

// Embeddings of `speakers` voices, one per entry of `speaker_of`, each with a cosine of about
// `cosine` with its voice (so two of one voice have about cosine²).
inline std::vector<Embedding> NoisyVoices(const std::vector<int>& speaker_of, int speakers,
                                          float cosine, uint32_t seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<float> normal;
  std::vector<Embedding> voices(speakers, Embedding(kVoiceDimensions));
  for (Embedding& voice : voices) {
    for (float& value : voice) value = normal(generator);
  }
  // Noise of this size gives the wanted cosine in 512 dimensions.
  const float noise = std::sqrt(1.0f / (cosine * cosine) - 1.0f);
  std::vector<Embedding> embeddings;
  for (const int speaker : speaker_of) {
    Embedding e = voices[speaker];
    for (float& value : e) value += noise * normal(generator);
    embeddings.push_back(std::move(e));
  }
  return embeddings;
}

// A clusterer whose k-means runs are seeded alike, so that a test's result does not vary.
inline SpectralClusterer SeededClusterer(uint32_t seed = 7) {
  return SpectralClusterer([seed] { return seed; });
}

}  // namespace quorvelex::test
