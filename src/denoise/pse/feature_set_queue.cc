#include "denoise/pse/feature_set_queue.h"

#include <algorithm>
#include <new>

namespace quorvelex::webrtc {

bool FeatureSetQueue::Push(const std::array<const float*, 4>& histories) {
  const int next = (write_ + 1) % kEntries;
  if (next == read_) return false;
  FeatureSet& set = sets_[write_];
  for (auto& buffer : set) {
    if (!buffer) buffer.reset(new (std::nothrow) float[kFeatureHistorySize]);
    if (!buffer) return false;
  }
  for (int k = 0; k < 4; ++k) {
    std::copy_n(histories[k], kFeatureHistorySize, set[k].get());
  }
  write_ = next;
  return true;
}

bool FeatureSetQueue::Pop(const FeatureSet& to) {
  if (empty()) return false;
  for (int k = 0; k < 4; ++k) std::copy_n(sets_[read_][k].get(), kFeatureHistorySize, to[k].get());
  read_ = (read_ + 1) % kEntries;
  return true;
}

void FeatureSetQueue::Clear() {
  for (FeatureSet& set : sets_) {
    for (auto& buffer : set) buffer.reset();
  }
  read_ = write_ = 0;
}

}  // namespace quorvelex::webrtc
