#pragma once

#include <cstdint>

#include "lipsync/level_tracker.h"
#include "lipsync/lipsync_model_calculator.h"

namespace quorvelex::quorvel {

// Chooses the class to report for each frame: 0 through a warm-up of 20 frames and for silent or
// quiet frames, and else the network's best class, held for at least five frames. After a hold the
// report follows a candidate class, which moves only where the smoothed amplitude turns or keeps
// rising noticeably.
class LipsyncDecision {
 public:
  // Returns 0, or a class from 1 to kLipsyncClasses.
  int32_t Decide(const LevelReading& level, const ClassScores& scores);

 private:
  enum class Entry { kNone, kAfterQuiet, kActive };

  static bool IsQuiet(const LevelReading& level);
  void MoveCandidate(const LevelReading& level, int32_t best);
  int32_t Hold(int32_t best);

  int32_t warm_up_frames_ = 0;
  bool first_class_ = true;
  Entry entry_ = Entry::kNone;
  int32_t held_frames_ = 0;
  int32_t current_ = 0;
  int32_t candidate_ = 0;
};

}  // namespace quorvelex::quorvel
