#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#include "quorvelex/audio_format.h"

namespace quorvelex {

inline constexpr int kChunkSamples = kSampleRateHz * 3 / 2;  // 1.5 s
inline constexpr int kMaxPicknetValues = 150;                // per chunk

using Chunk = std::span<const int16_t, kChunkSamples>;

// Gathers blocks of audio of any size into whole chunks, with the activity scores that came with
// them. For one thread at a time.
class ChunkIntake {
 public:
  // Calls `on_chunk(Chunk, float picknet_mean)` for each chunk that the block completes. A block
  // gives its score to every chunk that it touches; one of no samples gives it to the chunk being
  // gathered. A null or negative block is ignored, and a score that is not finite is dropped.
  template <class OnChunk>
  void Add(const int16_t* samples, int32_t count, float picknet, const OnChunk& on_chunk);

  // The samples waiting in the unfinished chunk.
  int32_t pending() const { return chunk_count_; }

 private:
  // The mean of the chunk's scores, in the order they came; 0 without any.
  float PicknetMean() const;

  std::array<int16_t, kChunkSamples> chunk_{};
  int32_t chunk_count_ = 0;
  std::array<float, kMaxPicknetValues> picknet_values_{};  // later ones are dropped
  int32_t picknet_count_ = 0;
};

template <class OnChunk>
void ChunkIntake::Add(const int16_t* samples, int32_t count, float picknet,
                      const OnChunk& on_chunk) {
  if (samples == nullptr || count < 0) return;
  const bool keep_picknet = std::isfinite(picknet);
  int32_t done = 0;
  do {
    const int32_t taken = std::min(count - done, kChunkSamples - chunk_count_);
    std::copy_n(samples + done, taken, chunk_.begin() + chunk_count_);
    chunk_count_ += taken;
    done += taken;
    if (keep_picknet && picknet_count_ < kMaxPicknetValues) {
      picknet_values_[picknet_count_++] = picknet;
    }
    if (chunk_count_ == kChunkSamples) {
      on_chunk(Chunk(chunk_), PicknetMean());
      chunk_count_ = 0;
      picknet_count_ = 0;
    }
  } while (done < count);
}

// Smooths the chunks' activity scores: rises fast, and falls more slowly from a high level.
class PicknetSmoother {
 public:
  // Takes a chunk's mean score, and returns the smoothed one.
  float Update(float mean);

 private:
  static constexpr float kRiseAlpha = 0.2f;  // weight of the old value when the score rises
  static constexpr float kFallAlpha = 0.3f;
  static constexpr float kHighFallAlpha = 0.5f;  // when it falls but stays at kHighLevel or more
  static constexpr float kHighLevel = 1.0f;

  float smoothed_ = 0.0f;
  bool started_ = false;
};

}  // namespace quorvelex
