// Name binding on made-up embeddings whose cosines with the enrolled names are known.
#include "diarization/name_binder.h"

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recording_observer.h"

namespace quorvelex {
namespace {

using test::RecordingObserver;

// A unit vector along axis `axis`.
std::vector<float> Axis(int axis) {
  std::vector<float> vector(kDiarizationEmbeddingSize, 0.0f);
  vector[axis] = 1.0f;
  return vector;
}

// A unit vector with cosine `score` with Axis(0), and the rest along `other`.
std::vector<float> WithScore(float score, int other = 1) {
  std::vector<float> vector(kDiarizationEmbeddingSize, 0.0f);
  vector[0] = score;
  vector[other] = std::sqrt(1.0f - score * score);
  return vector;
}

struct Segment {
  bool uncertain = false;
  bool relabelled = false;
};

// The binder of one meeting, fed established segments of one speaker label.
class Binding {
 public:
  explicit Binding(bool lenient) : binder_(SpeakerIdentificationParams::For(lenient)) {}

  const std::string& Feed(const std::vector<float>& embedding, int32_t speaker = 1,
                          Segment segment = {}) {
    binder_.Score(embedding, segment.uncertain, segment.relabelled, registry_);
    binder_.LogScores(speaker, results_);
    const NameChanges& changes =
        binder_.Bind(speaker, embedding, statistics_.data(), segment.uncertain, segment.relabelled,
                     registry_, results_);
    const auto label = static_cast<uint8_t>(speaker);
    if (!changes.cleared.empty()) cleared_.push_back({label, changes.cleared, false, 0.0f});
    if (!changes.bound.empty()) {
      named_.push_back({label, changes.bound, changes.by_evidence, changes.statistics[0]});
    }
    return binder_.report_name();
  }

  SpeakerRegistry registry_;
  ResultStore results_;
  NameBinder binder_;
  NameBindings& bindings_ = binder_.bindings();
  std::vector<RecordingObserver::Speaker> named_;    // names bound
  std::vector<RecordingObserver::Speaker> cleared_;  // names taken away
  std::array<float, kSpeakerRecordSize> statistics_{};
};

struct ProposalCase {
  bool lenient;
  int names;
  float score;
  Segment segment;
  bool proposes;
};

TEST(NameBinder, ProposesANameFromItsScoreAndTheNumberOfNames) {
  const ProposalCase cases[] = {
      // A registry of one name needs 0.45 in both modes.
      {true, 1, 0.44f, {}, false},
      {false, 1, 0.44f, {}, false},
      {false, 1, 0.46f, {}, true},
      {true, 2, 0.44f, {}, true},
      {false, 2, 0.44f, {}, true},
      // The strict mode wants 0.4 whatever the number of names.
      {false, 2, 0.39f, {}, false},
      {true, 2, 0.39f, {}, true},
      {true, 2, 0.9f, {true, false}, false},
      {true, 2, 0.9f, {false, true}, false},
  };
  for (const ProposalCase& c : cases) {
    Binding binding(c.lenient);
    binding.registry_.Set("alice", Axis(0));
    if (c.names == 2) binding.registry_.Set("bob", Axis(2));
    const std::vector<float> embedding = WithScore(c.score);
    binding.binder_.Score(embedding, c.segment.uncertain, c.segment.relabelled, binding.registry_);
    EXPECT_EQ(binding.binder_.proposed_name(), c.proposes ? "alice" : "")
        << c.lenient << " " << c.names << " " << c.score;
    EXPECT_NEAR(binding.binder_.best_score(), c.score, 1e-6f);
  }
}

struct EvidenceCase {
  bool lenient;
  float score;
  int segments_to_bind;
};

TEST(NameBinder, BindsByEvidenceAfterARunOfProposals) {
  const EvidenceCase cases[] = {
      {true, 0.5f, 1},   // high evidence, one needed
      {false, 0.5f, 3},  // mid evidence, three in a row
      {false, 0.7f, 2},  // high evidence, two in a row
      {false, 0.42f, 5},
  };
  for (const EvidenceCase& c : cases) {
    Binding binding(c.lenient);
    binding.registry_.Set("alice", Axis(0));
    binding.registry_.Set("bob", Axis(2));
    for (int i = 1; i <= c.segments_to_bind; ++i) {
      EXPECT_EQ(binding.Feed(WithScore(c.score)), i == c.segments_to_bind ? "alice" : "")
          << c.score << " segment " << i;
    }
    ASSERT_EQ(binding.named_.size(), 1u) << c.score;
    EXPECT_EQ(binding.named_[0].label, 1);
    EXPECT_EQ(binding.named_[0].name, "alice");
    EXPECT_TRUE(binding.named_[0].by_evidence);
    EXPECT_THAT(binding.bindings_.bound_name_set, testing::ElementsAre("alice"));
    const DiarizationResult result = binding.results_.Take();
    EXPECT_EQ(result.name_scores.at(1).at("alice").size(), size_t(c.segments_to_bind));
    EXPECT_EQ(result.name_evidence.at(1).at("alice").at(0), c.segments_to_bind);
  }
}

TEST(NameBinder, AProposalThatChangesStartsTheRunAgain) {
  Binding binding(false);
  binding.registry_.Set("alice", Axis(0));
  binding.registry_.Set("bob", Axis(2));
  std::vector<float> bob(kDiarizationEmbeddingSize, 0.0f);
  bob[2] = 0.5f;
  bob[1] = std::sqrt(0.75f);
  for (int i = 0; i < 6; ++i) binding.Feed(i % 2 == 0 ? WithScore(0.5f) : bob);
  // An uncertain segment proposes nothing and leaves the run as it was.
  binding.Feed(WithScore(0.5f), 1, {true, false});
  EXPECT_EQ(binding.Feed(WithScore(0.5f)), "");
  EXPECT_EQ(binding.Feed(WithScore(0.5f)), "");
  EXPECT_EQ(binding.Feed(WithScore(0.5f)), "alice");
  const DiarizationResult result = binding.results_.Take();
  EXPECT_THAT(result.name_evidence.at(1).at("bob"), testing::ElementsAre(1, 1, 0));
  EXPECT_THAT(result.name_evidence.at(1).at("alice"), testing::ElementsAre(3, 3, 0));
}

// The evaluation's comparisons are made in double on float values: the float nearest to 0.35 is
// below it, those nearest to 0.0065 and 0.0085 above.
TEST(NameBinder, JudgesTheNamesFitsAtTheirThresholds) {
  struct JudgeCase {
    std::vector<NameFit> fits;
    std::string candidate;
    bool clears;
  };
  const JudgeCase cases[] = {
      {{{"alice", 0.35f, 0.001f}}, "", false},
      {{{"alice", 0.3500001f, 0.001f}}, "alice", false},
      {{{"alice", 0.5f, 0.0065f}}, "", false},
      {{{"alice", 0.5f, 0.0064999f}}, "alice", false},
      {{{"alice", 0.25f, 0.001f}}, "", true},
      {{{"alice", 0.2500001f, 0.001f}}, "", false},
      {{{"alice", 0.5f, 0.0085f}}, "", true},
      {{{"alice", 0.5f, 0.0084999f}}, "", false},
      {{}, "", true},
      // The larger mean wins, and of equal means the smaller variance.
      {{{"alice", 0.6f, 0.001f}, {"bob", 0.7f, 0.002f}}, "bob", false},
      {{{"alice", 0.6f, 0.002f}, {"bob", 0.6f, 0.001f}}, "bob", false},
      {{{"alice", 0.6f, 0.001f}, {"bob", 0.6f, 0.001f}}, "alice", false},
      // The top mean need not fit: here it clears although another name fits.
      {{{"alice", 0.5f, 0.001f}, {"bob", 0.7f, 0.009f}}, "alice", true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const NameJudgement judgement = NameBinder::Judge(cases[i].fits);
    EXPECT_EQ(judgement.candidate, cases[i].candidate) << "case " << i;
    EXPECT_EQ(judgement.Clears(), cases[i].clears) << "case " << i;
  }
}

TEST(NameBinder, TheEvaluationKeepsANameThatFits) {
  Binding binding(true);
  binding.registry_.Set("alice", Axis(0));
  for (int i = 0; i < NameBinder::kEvaluatedSegments + 5; ++i) {
    // Scores 0.78 and 0.82 in turn: a mean of 0.8, a variance of 0.0004.
    EXPECT_EQ(binding.Feed(WithScore(i % 2 == 0 ? 0.78f : 0.82f)), "alice");
  }
  EXPECT_EQ(binding.named_.size(), 1u);
  EXPECT_TRUE(binding.cleared_.empty());
  EXPECT_THAT(binding.results_.Take().name_evaluations.at(1),
              testing::ElementsAre("alice", "0.80", "0.0004"));
}

TEST(NameBinder, TheEvaluationClearsANameThatNoLongerFitsForGood) {
  Binding binding(true);
  binding.registry_.Set("alice", Axis(0));
  EXPECT_EQ(binding.Feed(WithScore(0.8f)), "alice");
  // Alice enrols again with another voice: the label's segments no longer match her.
  binding.registry_.Set("alice", Axis(5));
  for (int i = 1; i < NameBinder::kEvaluatedSegments; ++i) binding.Feed(WithScore(0.8f));
  ASSERT_EQ(binding.cleared_.size(), 1u);
  EXPECT_EQ(binding.cleared_[0].label, 1);
  EXPECT_EQ(binding.cleared_[0].name, "alice");
  EXPECT_TRUE(binding.bindings_.bound_names.empty());
  EXPECT_TRUE(binding.bindings_.bound_name_set.empty());
  EXPECT_THAT(binding.results_.Take().name_evaluations.at(1),
              testing::ElementsAre("", "0.00", "0.0000"));
  // The verdict is final: evidence binds her to the label no more.
  binding.registry_.Set("alice", Axis(0));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(binding.Feed(WithScore(0.8f)), "");
  EXPECT_EQ(binding.named_.size(), 1u);
}

TEST(NameBinder, TheEvaluationBindsWithTheStatisticsOfTheFirstMatchingSegment) {
  Binding binding(true);
  binding.registry_.Set("alice", Axis(0));
  // Alice is bound elsewhere, so evidence cannot bind her to label 1.
  binding.bindings_.Bind(2, "alice");
  binding.statistics_.fill(0.3f);
  binding.Feed(WithScore(0.3f));  // below the snapshot score
  binding.statistics_.fill(0.5f);
  binding.Feed(WithScore(0.8f));  // the snapshot
  binding.statistics_.fill(0.9f);
  for (int i = 2; i < NameBinder::kEvaluatedSegments - 1; ++i) binding.Feed(WithScore(0.8f));
  EXPECT_EQ(binding.Feed(WithScore(0.8f)), "alice");
  ASSERT_EQ(binding.named_.size(), 1u);
  EXPECT_EQ(binding.named_[0].label, 1);
  EXPECT_FALSE(binding.named_[0].by_evidence);
  EXPECT_EQ(binding.named_[0].first, 0.5f);
}

// A name that the evaluation replaces is free again for the label it belongs to.
TEST(NameBinder, AReplacedNameCanBeBoundElsewhere) {
  Binding binding(true);
  binding.registry_.Set("alice", Axis(0));
  binding.registry_.Set("bob", Axis(2));
  binding.bindings_.Bind(2, "alice");
  std::vector<float> bob(kDiarizationEmbeddingSize, 0.0f);
  bob[2] = 0.9f;
  bob[1] = std::sqrt(1.0f - 0.81f);
  EXPECT_EQ(binding.Feed(bob), "bob");  // a wrong first guess
  for (int i = 1; i < NameBinder::kEvaluatedSegments; ++i) binding.Feed(WithScore(0.8f));
  EXPECT_EQ(binding.bindings_.bound_names.at(1), "alice");
  EXPECT_THAT(binding.bindings_.bound_name_set, testing::ElementsAre("alice"));
  EXPECT_EQ(binding.Feed(bob, 3), "bob");
}

}  // namespace
}  // namespace quorvelex
