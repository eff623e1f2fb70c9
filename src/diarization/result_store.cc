/*
 * Hands over the collected results in one step under the lock and starts a new collection, while
 * the running speaker statistics stay until Clear.
 */
#include "diarization/result_store.h"

namespace quorvelex {

DiarizationResult ResultStore::Take() {
  std::lock_guard guard(lock);
  DiarizationResult result;
  for (const auto& [label, scores] : collected.name_scores) {
    const auto stats = speaker_stats.find(label);
    if (stats != speaker_stats.end()) result.speaker_stats.insert(*stats);
  }
  result.name_scores = std::move(collected.name_scores);
  result.name_evidence = std::move(collected.name_evidence);
  result.name_evaluations = std::move(collected.name_evaluations);
  result.hangover_runs = std::move(collected.hangover_runs);
  // Moved-from containers may hold anything, so this reset makes the next Take start empty.
  collected = {};
  return result;
}

void ResultStore::Clear() {
  std::lock_guard guard(lock);
  speaker_stats.clear();
  collected = {};
}

}  // namespace quorvelex
