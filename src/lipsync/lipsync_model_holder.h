#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common_audio/sliding_window.h"
#include "lipsync/level_tracker.h"
#include "lipsync/lipsync_decision.h"
#include "lipsync/lipsync_model_calculator.h"
#include "lipsync/mfcc_front_end.h"

namespace quorvelex::quorvel {

// What turns a frame into a result code: the features, the network and the decision, with the
// state that they keep between frames. A new holder starts from silence.
class LipsyncModelHolder {
 public:
  explicit LipsyncModelHolder(std::unique_ptr<LipsyncModelCalculator> calculator);

  // Returns the result code of one frame: the reported class plus 32 times the window state.
  int32_t Process(std::span<const int16_t, kFrameSamples> samples);

 private:
  void AppendFeatures(std::span<const int16_t, kFrameSamples> samples);

  MfccFrontEnd front_end_;
  LevelTracker level_;
  LipsyncDecision decision_;
  const std::unique_ptr<LipsyncModelCalculator> calculator_;
  SlidingWindow<FeatureWindow::value_type, lipsync::kFeatureFrames> features_;
  ClassScores scores_{};
  uint32_t window_state_ = 0;
};

// A holder around the build of the network that `level` chooses. Throws std::bad_alloc.
std::unique_ptr<LipsyncModelHolder> CreateLipsyncModel(CpuFeatureLevel level);

}  // namespace quorvelex::quorvel
