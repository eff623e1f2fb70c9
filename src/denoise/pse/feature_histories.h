#pragma once

#include <array>

#include "quorvelex/speaker_embedding.h"

namespace quorvelex::webrtc {

// The four rolling histories of an encoder's feature frames, each with its zero margins.
class FeatureHistories {
 public:
  // Moves each history on by one frame and writes the new frame at its end.
  void Add(const std::array<const float*, 4>& frames);

  const float* history(int k) const { return histories_[k].data(); }

 private:
  std::array<std::array<float, kFeatureHistorySize>, 4> histories_{};
};

}  // namespace quorvelex::webrtc
