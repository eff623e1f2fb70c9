#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "quorvelex/cpu_feature_level.h"
#include "speaker/campp_processor.h"
#include "talk_time/chunk_intake.h"

namespace quorvelex {

// Scores 3 s windows of audio, the previous chunk and the new one, by the cosine of their speaker
// embedding and the enrolled user's. Any thread may call it; `Score` is for one at a time.
class SpeakerScorer {
 public:
  explicit SpeakerScorer(CamppExtractorFactory make_extractor = CreateCamppExtractor);

  // Builds the network, and clears the enrolment if it succeeds. Returns false if it failed: every
  // window then scores 0. Throws std::bad_alloc.
  bool Init(CpuFeatureLevel level);

  // Any length is kept; all but kPvadEnrollmentSize score 0. Returns false, and keeps the
  // enrolment it had, if there was no memory for it.
  bool SetEnrollment(std::span<const float> embedding);

  // Scores the window that ends with `chunk`, and returns the score: 0 for the first chunk, for a
  // missing network or for an enrolment that cannot be compared. Throws nothing.
  float Score(Chunk chunk);

 private:
  // Both under campp_mutex_.
  bool CompleteSetUp();
  float Cosine() const;

  const CamppExtractorFactory make_extractor_;

  // The previous chunk; for `Score` alone.
  std::array<int16_t, kChunkSamples> previous_chunk_{};
  bool has_previous_chunk_ = false;

  mutable std::mutex campp_mutex_;
  std::unique_ptr<CamppProcessor> campp_processor_;
  bool campp_ready_ = false;
  bool enrollment_ready_ = false;
  std::vector<float> enrollment_embedding_;
  std::vector<float> runtime_embedding_;
  float campp_score_ = 0.0f;
};

}  // namespace quorvelex
