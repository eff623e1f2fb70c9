#pragma once

#include <array>
#include <memory>

#include "quorvelex/speaker_embedding.h"

namespace quorvelex::webrtc {

// Four feature histories.
using FeatureSet = std::array<std::unique_ptr<float[]>, 4>;

// The requests that wait for the worker: a ring of 20 sets, of which 19 can wait. A set's buffers
// are allocated when it is first written, and kept until `Clear`. Serves one thread at a time.
class FeatureSetQueue {
 public:
  static constexpr int kEntries = 20;

  // Returns false, and changes nothing, if the queue is full or memory is short.
  bool Push(const std::array<const float*, 4>& histories);

  // Copies the oldest set into `to` and forgets it. Returns false if there is none.
  bool Pop(const FeatureSet& to);

  // Forgets every set, and frees the buffers.
  void Clear();

  bool empty() const { return read_ == write_; }

 private:
  std::array<FeatureSet, kEntries> sets_;
  int read_ = 0;
  int write_ = 0;
};

}  // namespace quorvelex::webrtc
