/*
 * Reports a confident class only if the evaluation before it was confident too, and falls back to
 * 0 at once otherwise.
 */
#include "lipsync/window_vote.h"

#include <limits>

namespace quorvelex::quorvel {
namespace {

constexpr double kConfidence = 0.9;  // strictly above

uint32_t VoteOf(const WindowProbabilities& probabilities) {
  if (double{probabilities[1]} > kConfidence) return 1;
  if (double{probabilities[2]} > kConfidence) return 2;
  return 0;
}

}  // namespace

uint32_t WindowVote::Evaluate(const WindowProbabilities& probabilities) {
  const uint32_t vote = VoteOf(probabilities);
  if (vote == 0) {
    run_length_ = 0;
    reported_ = 0;
    return reported_;
  }
  // The run is not kept per class: votes 1, 2, 1 report 0, 2, 1.
  if (run_length_ > 0) reported_ = vote;
  // Stops at the maximum, since signed overflow is undefined.
  if (run_length_ < std::numeric_limits<int32_t>::max()) ++run_length_;
  return reported_;
}

}  // namespace quorvelex::quorvel
