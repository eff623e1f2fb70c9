#include "denoise/pse/feature_histories.h"

#include <algorithm>
#include <cstring>

namespace quorvelex::webrtc {

void FeatureHistories::Add(const std::array<const float*, 4>& frames) {
  for (int k = 0; k < 4; ++k) {
    const int margin = kFeatureHistoryMargins[k];
    float* first = histories_[k].data() + margin * kFeatureFrameSize;
    const int kept = kFeatureHistoryFrames - 2 * margin - 1;
    std::memmove(first, first + kFeatureFrameSize, kept * kFeatureFrameSize * sizeof(float));
    std::copy_n(frames[k], kFeatureFrameSize, first + kept * kFeatureFrameSize);
  }
}

}  // namespace quorvelex::webrtc
