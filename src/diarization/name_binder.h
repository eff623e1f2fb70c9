// Binds enrolled names to speaker labels: each segment proposes the name it matches best, a run of
// consistent proposals binds it, and one evaluation over a label's first 150 certain segments
// confirms, replaces or clears the binding.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "diarization/label_utilities.h"
#include "diarization/result_store.h"
#include "diarization/speaker_registry.h"
#include "quorvelex/diarization.h"

namespace quorvelex {

// How readily a segment's best registry score proposes and binds a name.
struct SpeakerIdentificationParams {
  float min_name_score;         // a best score below it proposes no name
  float mid_name_score;         // a proposal above it is mid evidence
  float high_name_score;        // a proposal above it is high evidence
  int32_t any_evidence_count;   // equal proposals in a row that bind
  int32_t mid_evidence_count;   // equal mid-evidence proposals in a row that bind
  int32_t high_evidence_count;  // equal high-evidence proposals in a row that bind

  static SpeakerIdentificationParams For(bool lenient) {
    return lenient ? SpeakerIdentificationParams{0.0f, 0.02f, 0.04f, 3, 2, 1}
                   : SpeakerIdentificationParams{0.4f, 0.45f, 0.65f, 5, 3, 2};
  }
};

// The names bound to speaker labels in one meeting, and the runs of proposals behind them. Labels
// are given out afresh in every meeting, so a binding never outlives its meeting: the next one's
// label 1 may be anyone. Touched only under the module's API lock.
struct NameBindings {
  std::map<int32_t, std::string> bound_names;  // speaker label -> its enrolled name
  std::set<std::string> bound_name_set;        // every name bound to some label
  std::map<int32_t, std::string> previous_names;
  std::map<int32_t, std::string> current_names;
  // Evidence counters per speaker label: any proposal, mid and high evidence.
  std::map<int32_t, int32_t> evidence_any;
  std::map<int32_t, int32_t> evidence_mid;
  std::map<int32_t, int32_t> evidence_high;

  // A speaker enrolled with its name.
  void Bind(int32_t speaker_label, const std::string& name);
};

// The verdict of a label's evaluation over the names' fits.
struct NameJudgement {
  std::string candidate;  // the best name that fits, or empty
  float top = -10.0f;     // the largest mean score of any name
  float top_variance = 10.0f;

  // Whether a name bound to the label is taken away.
  bool Clears() const;
};

// What one segment changed in its label's binding, for the reports: a name taken away, then a
// name bound, either of them empty.
struct NameChanges {
  std::string cleared;
  std::string bound;
  const float* statistics = nullptr;  // kSpeakerRecordSize floats that bound the name
  bool by_evidence = false;
};

// Everything one meeting learns about names, made anew by Init. For the segmentation thread
// alone, and for enrolment while that thread waits.
class NameBinder {
 public:
  static constexpr int kEvaluatedSegments = 150;

  explicit NameBinder(SpeakerIdentificationParams params) : params_(params) {}

  NameBindings& bindings() { return bindings_; }

  // Scores the segment against every enrolled name; an uncertain or relabelled segment proposes
  // none. Starts the segment's report name afresh.
  void Score(std::span<const float> embedding, bool uncertain, bool relabelled,
             SpeakerRegistry& registry);
  // The best registry score of the latest segment, -1 with an empty registry.
  float best_score() const { return best_; }
  const std::string& proposed_name() const { return proposed_name_; }

  // Logs the latest registry scores under the established speaker label.
  void LogScores(int32_t speaker_label, ResultStore& results) const;

  // Snapshot, evaluation and evidence for an established segment of `speaker_label` (1 to
  // kLastSpeakerLabel), with its pooled statistics (null when the back end has none). The changes
  // hold until the next call.
  const NameChanges& Bind(int32_t speaker_label, std::span<const float> embedding,
                          const float* statistics, bool uncertain, bool relabelled,
                          SpeakerRegistry& registry, ResultStore& results);
  // The name the latest segment's reports carry: its label's bound name once Bind ran.
  const std::string& report_name() const { return report_name_; }
  // A newly announced speaker is reported without a name.
  void ForgetReportName() { report_name_.clear(); }

  // The evaluation's choice among the names' fits, in the registry's name order.
  static NameJudgement Judge(std::span<const NameFit> fits);

 private:
  using Snapshot = std::array<float, kSpeakerRecordSize>;

  void TakeSnapshot(int32_t speaker_label, const float* statistics);
  void Evaluate(int32_t speaker_label, SpeakerRegistry& registry, ResultStore& results);
  void WeighEvidence(int32_t speaker_label, const float* statistics, ResultStore& results);
  void SetEvidence(int32_t speaker_label);
  // Takes `name` off `speaker_label`'s binding: it stays in the set only while another label holds
  // it.
  void Release(int32_t speaker_label, const std::string& name);

  const SpeakerIdentificationParams params_;
  NameBindings bindings_;

  float best_ = -1.0f;
  std::string proposed_name_;
  std::string best_name_;  // whatever its score
  std::string report_name_;
  NameChanges changes_;
  std::map<std::string, float> registry_scores_;  // name -> latest segment's score; never erased
  std::map<int32_t, std::vector<Embedding>> unnamed_embeddings_;
  // (speaker label, name) -> the statistics of the label's first segment that matched the name
  // with at least 0.35; zeros when the back end had none.
  std::map<std::pair<int32_t, std::string>, Snapshot> snapshots_;
  std::map<int32_t, bool> name_evaluated_;  // present: takes no more embeddings
  const Snapshot no_statistics_{};
};

}  // namespace quorvelex
