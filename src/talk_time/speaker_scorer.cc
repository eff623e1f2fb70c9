/*
 * Scores speech against the enrolled voice by joining each chunk to the one before it and
 * comparing the embedding of that window with the stored one. Init installs a network,
 * SetEnrollment stores the embedding to compare with, and Score fills the window, runs the
 * extractor and leaves the comparison to Cosine. The three share the processor and both embeddings
 * under campp_mutex_, so an embedding cannot change in the middle of a comparison.
 */
#include "talk_time/speaker_scorer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/exception_barrier.h"
#include "speaker/window.h"

namespace quorvelex {
namespace {

// A squared norm below this counts as no direction at all, which keeps Cosine from dividing by
// nearly zero.
constexpr double kSmallestSquaredNorm = 1e-10;
// Maps 16-bit samples to -1 up to just under 1: -32768 becomes -1 and 16384 becomes 0.5.
constexpr float kSampleScale = 1.0f / 32768;

// Fills the holder's window buffers, if its extractor can be initialised.
bool MakeReady(CamppProcessor& holder, const CamppExtractorFactory& make_extractor) {
  EnsureCamppExtractor(&holder, make_extractor);
  if (!holder.extractor || !holder.extractor->Init()) return false;
  holder.pcm.assign(kSpeakerWindowSamples, 0.0f);
  holder.fbank.assign(kSpeakerWindowFbankSize, 0.0f);
  // Set last, so that a buffer whose allocation throws leaves the holder not ready.
  holder.ready = true;
  return true;
}

}  // namespace

SpeakerScorer::SpeakerScorer(CamppExtractorFactory make_extractor)
    : make_extractor_(std::move(make_extractor)),
      enrollment_embedding_(kCamppEmbeddingSize, 0.0f),
      runtime_embedding_(kCamppEmbeddingSize, 0.0f) {}

bool SpeakerScorer::Init(CpuFeatureLevel level) {
  auto holder = std::make_unique<CamppProcessor>();
  holder->cpu_level = level;
  // Built before the lock is taken, so a slow start does not hold up Score, and an exception
  // leaves the current network in place.
  const bool ready = MakeReady(*holder, make_extractor_);
  std::lock_guard lock(campp_mutex_);
  campp_ready_ = ready;
  if (!ready) {
    campp_processor_.reset();
    return false;
  }
  campp_processor_ = std::move(holder);
  // Zeros have no norm, so Cosine returns 0 until SetEnrollment stores a new embedding.
  enrollment_embedding_.assign(kCamppEmbeddingSize, 0.0f);
  runtime_embedding_.assign(kCamppEmbeddingSize, 0.0f);
  campp_score_ = 0.0f;
  return true;
}

bool SpeakerScorer::SetEnrollment(std::span<const float> embedding) {
  std::lock_guard lock(campp_mutex_);
  // A failed assignment leaves the vector as it was.
  if (!CatchAll([&] { enrollment_embedding_.assign(embedding.begin(), embedding.end()); })) {
    return false;
  }
  enrollment_ready_ = true;
  return true;
}

float SpeakerScorer::Score(Chunk chunk) {
  std::lock_guard lock(campp_mutex_);
  if (!has_previous_chunk_) {
    campp_score_ = 0.0f;
  } else if (campp_ready_ && campp_processor_) {
    if (CompleteSetUp()) {
      CamppProcessor& holder = *campp_processor_;
      const auto to_float = [](int16_t sample) {
        return static_cast<float>(sample) * kSampleScale;
      };
      // The older chunk goes first, so the window is continuous audio in time order.
      std::transform(previous_chunk_.begin(), previous_chunk_.end(), holder.pcm.begin(), to_float);
      std::transform(chunk.begin(), chunk.end(), holder.pcm.begin() + kChunkSamples, to_float);
      holder.extractor->ExtractEmbedding(holder.pcm.data(), runtime_embedding_.data(),
                                         kSpeakerWindowSamples, holder.fbank.data(), false);
      campp_score_ = Cosine();
    } else {
      campp_score_ = 0.0f;
    }
  }
  // Stored even when nothing was scored, so that the next window still joins two neighbouring
  // chunks.
  std::copy(chunk.begin(), chunk.end(), previous_chunk_.begin());
  has_previous_chunk_ = true;
  return campp_score_;
}

bool SpeakerScorer::CompleteSetUp() {
  // Tried again at the next window if it fails.
  return campp_processor_->ready ||
         CatchAll(false, [this] { return MakeReady(*campp_processor_, make_extractor_); });
}

float SpeakerScorer::Cosine() const {
  // SetEnrollment accepts any length, so this check keeps the loop from reading past a shorter
  // enrolment.
  if (!enrollment_ready_ || enrollment_embedding_.size() != runtime_embedding_.size()) return 0.0f;
  double dot = 0.0;
  double ee = 0.0;
  double rr = 0.0;
  for (size_t i = 0; i < runtime_embedding_.size(); ++i) {
    const double e = enrollment_embedding_[i];
    const double r = runtime_embedding_[i];
    dot += e * r;
    ee += e * e;
    rr += r * r;
  }
  // For e = (1, 0) and r = (3, 4), dot is 3, ee 1 and rr 25, which gives 3 / 5 = 0.6. A NaN norm
  // passes this test and is caught by the finiteness check below.
  if (ee < kSmallestSquaredNorm || rr < kSmallestSquaredNorm) return 0.0f;
  const double cosine = dot / (std::sqrt(rr) * std::sqrt(ee));
  // An enrolment of infinities or NaN must not poison the timeline's statistics.
  return std::isfinite(cosine) ? static_cast<float>(cosine) : 0.0f;
}

}  // namespace quorvelex
