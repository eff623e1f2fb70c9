/*
 * Decides which enrolled name a speaker label carries, from two sources: runs of equal proposals,
 * and one evaluation of the embeddings collected for the label. Score must run before Bind for a
 * segment, because it leaves the best score, best name and proposal that Bind's steps read. Bind
 * then takes a snapshot, collects and perhaps evaluates, weighs the evidence and returns what
 * changed. The name map and the name set must agree, so an old name is released before its label's
 * entry is replaced or erased.
 */
#include "diarization/name_binder.h"

#include <algorithm>
#include <cstdio>

namespace quorvelex {
namespace {

// Below it, a registry of one name proposes nothing.
constexpr double kSingleNameScore = 0.45;
// The score from which a segment's statistics are kept for a later binding of the name.
constexpr double kSnapshotScore = 0.35;
// An evaluated name fits when its mean score reaches the first and its variance stays within the
// second; a bound name is cleared when the best mean is at most the third or its variance reaches
// the fourth. The float means and variances are compared in double.
constexpr double kFitMean = 0.35;
constexpr double kFitVariance = 0.0065;
constexpr double kClearMean = 0.25;
constexpr double kClearVariance = 0.0085;

// The largest float has 39 digits before the point; with a sign, the point, four decimals and the
// terminator that makes 46 characters, so 48 are enough for the calls here.
std::string Fixed(float value, int decimals) {
  std::array<char, 48> text{};
  std::snprintf(text.data(), text.size(), "%.*f", decimals, static_cast<double>(value));
  return text.data();
}

}  // namespace

// Overwrites the label's entry but leaves its old name in the set, so a caller that replaces a
// name calls Release first.
void NameBindings::Bind(int32_t speaker_label, const std::string& name) {
  bound_names[speaker_label] = name;
  bound_name_set.insert(name);
}

// Without any fits, top keeps its -10 and the binding is cleared. Between the limits it stands: a
// top mean of 0.30 with variance 0.007 neither clears a name nor yields a candidate.
bool NameJudgement::Clears() const {
  return static_cast<double>(top) <= kClearMean ||
         static_cast<double>(top_variance) >= kClearVariance;
}

// The candidate and the top are tracked apart. With A at mean 0.50, variance 0.009 and B at 0.40,
// 0.005, A is the top but varies too much, so B is the candidate, and A's variance clears the old
// binding.
NameJudgement NameBinder::Judge(std::span<const NameFit> fits) {
  NameJudgement judgement;
  float candidate_mean = -1.0f;
  float candidate_variance = 1e9f;
  for (const NameFit& fit : fits) {
    const bool fits_well = static_cast<double>(fit.mean) >= kFitMean &&
                           static_cast<double>(fit.variance) <= kFitVariance;
    if (fits_well && (fit.mean > candidate_mean ||
                      (fit.mean == candidate_mean && fit.variance < candidate_variance))) {
      judgement.candidate = fit.name;
      candidate_mean = fit.mean;
      candidate_variance = fit.variance;
    }
    if (fit.mean > judgement.top) {
      judgement.top = fit.mean;
      judgement.top_variance = fit.variance;
    }
  }
  return judgement;
}

void NameBinder::Score(std::span<const float> embedding, bool uncertain, bool relabelled,
                       SpeakerRegistry& registry) {
  report_name_.clear();
  const NameMatch match = registry.Score(embedding, registry_scores_);
  best_ = match.score;
  proposed_name_ = match.name;
  best_name_ = match.name;
  // With the strict parameters a score of 0.42 passes the 0.4 minimum, yet proposes nothing if
  // only one name is enrolled. best_name_ is kept either way, because the snapshot is filed under
  // it.
  if (best_ < params_.min_name_score || uncertain || relabelled ||
      (match.enrolled == 1 && static_cast<double>(best_) < kSingleNameScore)) {
    proposed_name_.clear();
  }
}

void NameBinder::LogScores(int32_t speaker_label, ResultStore& results) const {
  std::lock_guard guard(results.lock);
  for (const auto& [name, score] : registry_scores_) {
    results.collected.name_scores[speaker_label][name].push_back(score);
  }
}

const NameChanges& NameBinder::Bind(int32_t speaker_label, std::span<const float> embedding,
                                    const float* statistics, bool uncertain, bool relabelled,
                                    SpeakerRegistry& registry, ResultStore& results) {
  changes_ = {};
  std::vector<Embedding>& collected = unnamed_embeddings_[speaker_label];
  // Uncertain and relabelled segments may leave a snapshot too. It comes before the evaluation,
  // which binds only a candidate that has one, perhaps from this very segment.
  if (static_cast<double>(best_) >= kSnapshotScore) TakeSnapshot(speaker_label, statistics);
  const bool certain = !uncertain && !relabelled;
  if (certain && !name_evaluated_.contains(speaker_label)) {
    collected.emplace_back(embedding.begin(), embedding.end());
    // Evaluate erases this vector from its map, so `collected` must not be used after the call.
    if (collected.size() == kEvaluatedSegments) {
      Evaluate(speaker_label, registry, results);
    }
  }
  // Runs after the evaluation, whose mark keeps evidence from overruling a name that was just
  // bound or cleared.
  if (certain) WeighEvidence(speaker_label, statistics, results);
  const auto bound = bindings_.bound_names.find(speaker_label);
  report_name_ = bound == bindings_.bound_names.end() ? std::string() : bound->second;
  return changes_;
}

void NameBinder::TakeSnapshot(int32_t speaker_label, const float* statistics) {
  // A new entry starts as zeros. Its presence alone marks it as taken, so a first match without
  // statistics stays zero even if later segments bring some.
  const auto [snapshot, added] = snapshots_.try_emplace({speaker_label, best_name_});
  if (added && statistics != nullptr) {
    std::copy_n(statistics, kSpeakerRecordSize, snapshot->second.begin());
  }
}

void NameBinder::Evaluate(int32_t speaker_label, SpeakerRegistry& registry, ResultStore& results) {
  // The entry itself ends the collecting; its value says whether the evaluation changed the
  // binding. While it is false, evidence may still bind a name.
  name_evaluated_[speaker_label] = false;
  const NameJudgement judgement = Judge(registry.Fit(unnamed_embeddings_[speaker_label]));
  {
    std::lock_guard guard(results.lock);
    results.collected.name_evaluations[speaker_label] = {
        judgement.candidate, Fixed(judgement.top, 2), Fixed(judgement.top_variance, 4)};
  }
  auto bound = bindings_.bound_names.find(speaker_label);
  if (bound != bindings_.bound_names.end() && judgement.Clears()) {
    // Release and the copy into changes_ both read the name inside the map entry, so they come
    // before the erase.
    Release(speaker_label, bound->second);
    changes_.cleared = bound->second;
    bindings_.bound_names.erase(bound);
    name_evaluated_[speaker_label] = true;
  }
  // The erase invalidated the iterator, so the label is looked up again.
  bound = bindings_.bound_names.find(speaker_label);
  const auto snapshot = snapshots_.find({speaker_label, judgement.candidate});
  // A candidate can lack a snapshot: its mean over the segments may reach 0.35 although another
  // name was the best match each time. Then the binding is left as it is.
  if (!judgement.candidate.empty() &&
      (bound == bindings_.bound_names.end() || bound->second != judgement.candidate) &&
      snapshot != snapshots_.end()) {
    if (bound != bindings_.bound_names.end()) Release(speaker_label, bound->second);
    bindings_.Bind(speaker_label, judgement.candidate);
    name_evaluated_[speaker_label] = true;
    changes_.bound = judgement.candidate;
    // Points into a map node, which stays in place when further snapshots are added.
    changes_.statistics = snapshot->second.data();
  }
  unnamed_embeddings_.erase(speaker_label);
}

void NameBinder::SetEvidence(int32_t speaker_label) {
  const float score = best_;
  bindings_.evidence_any[speaker_label] = 1;
  bindings_.evidence_mid[speaker_label] = score > params_.mid_name_score ? 1 : 0;
  bindings_.evidence_high[speaker_label] = score > params_.high_name_score ? 1 : 0;
}

void NameBinder::WeighEvidence(int32_t speaker_label, const float* statistics,
                               ResultStore& results) {
  std::string& previous = bindings_.previous_names[speaker_label];
  std::string& current = bindings_.current_names[speaker_label];
  if (!bindings_.evidence_any.contains(speaker_label)) SetEvidence(speaker_label);
  // These references see the reset in the else branch below, because SetEvidence writes to the
  // same map entries.
  int32_t& any = bindings_.evidence_any[speaker_label];
  int32_t& mid = bindings_.evidence_mid[speaker_label];
  int32_t& high = bindings_.evidence_high[speaker_label];
  current = proposed_name_;
  if (current == previous) {
    ++any;
    if (best_ > params_.mid_name_score) ++mid;
    if (best_ > params_.high_name_score) ++high;
  } else {
    SetEvidence(speaker_label);
  }
  if (!proposed_name_.empty()) {
    std::lock_guard guard(results.lock);
    std::vector<int32_t>& kept = results.collected.name_evidence[speaker_label][proposed_name_];
    const std::array<int32_t, 3> counts = {any, mid, high};
    if (kept.size() != counts.size()) kept.assign(counts.size(), 0);
    // Keeps the peak of each counter over all runs: 3, 1, 0 followed by 1, 1, 1 is stored as 3, 1,
    // 1.
    for (size_t i = 0; i < counts.size(); ++i) kept[i] = std::max(kept[i], counts[i]);
  }
  // One counter is enough: under the strict parameters two equal proposals in a row at 0.7 bind
  // through the high count, long before five of any kind.
  const bool binds = any >= params_.any_evidence_count || mid >= params_.mid_evidence_count ||
                     high >= params_.high_evidence_count;
  const auto evaluated = name_evaluated_.find(speaker_label);
  const auto bound = bindings_.bound_names.find(speaker_label);
  if (binds && !proposed_name_.empty() &&
      (evaluated == name_evaluated_.end() || !evaluated->second) &&
      !bindings_.bound_name_set.contains(proposed_name_) &&
      (bound == bindings_.bound_names.end() || bound->second != proposed_name_)) {
    if (bound != bindings_.bound_names.end()) Release(speaker_label, bound->second);
    bindings_.Bind(speaker_label, proposed_name_);
    changes_.bound = proposed_name_;
    changes_.statistics = statistics != nullptr ? statistics : no_statistics_.data();
    changes_.by_evidence = true;
  }
  // Only a real name is remembered, so the proposals A, none, A leave the any counter at 1, 1, 2.
  if (!current.empty()) previous = current;
}

// Ignores the label's own entry, so it works while that entry still holds the name.
void NameBinder::Release(int32_t speaker_label, const std::string& name) {
  const bool held_elsewhere = std::any_of(
      bindings_.bound_names.begin(), bindings_.bound_names.end(),
      [&](const auto& entry) { return entry.first != speaker_label && entry.second == name; });
  if (!held_elsewhere) bindings_.bound_name_set.erase(name);
}

}  // namespace quorvelex
