/*
 * Checks the classifier kinds through their plugin interface: binary layout, refused frames, the
 * timing of decisions and history blocks, reset, observer calls and allocations. Most tests
 * initialise a module with Started, feed it 10 ms frames through Feeder or FeedDetected, and read
 * its state back with GetResult or the history pops. Nearly all expectations hang on a count of
 * accepted frames since Init or Reset: the first decision comes on frame 101, later ones every 25
 * frames, and 20 decisions make a history block. A frame more or less in a test therefore moves
 * what it sees.
 */
#include "quorvelex/classifier.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "support/allocations.h"
#include "support/loaded_plugin.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using test::SlotOf;
using Classifier = test::Module<AudioClassifierBase>;

// Host and module exchange these structs by pointer, so a moved field would be misread without any
// error. The 16 bytes with `count` at 8 assume 8-byte pointers. The checks run at compile time.
static_assert(sizeof(ClassifierFrame) == 16 && offsetof(ClassifierFrame, count) == 8);
static_assert(offsetof(FourClassResult, smoothed_class) == 4);
static_assert(offsetof(BinaryDetectorResult, vote) == 8);
static_assert(offsetof(BinaryDetectorResult, probability) == 12);
static_assert(offsetof(BinaryDetectorResult, detected) == 24);
static_assert(offsetof(FourClassTrackerResult, primary) == 8);
static_assert(offsetof(FourClassTrackerResult, tracking) == 16);
static_assert(offsetof(FourClassTrackerResult, probability) == 20);

// Frames are counted from 1, so decision n comes on frame 101 + (n - 1) x 25: the second on 126,
// the 20th on 576.
constexpr int kFirstDecision = 101;
constexpr int kPeriod = 25;
// The 20th decision completes the first history block.
constexpr int kFirstBlock = kFirstDecision + (kClassifierHistoryLength - 1) * kPeriod;

TEST(ClassifierPlugin, SlotsAreInPlace) {
  // Callers reach a virtual method by its position, so inserting or reordering methods in the
  // interface would send existing callers to the wrong one. New methods must leave these numbers
  // as they are.
  EXPECT_EQ(SlotOf(&AudioClassifierBase::Init), 0);
  EXPECT_EQ(SlotOf(&AudioClassifierBase::Release), 1);
  EXPECT_EQ(SlotOf(&AudioClassifierBase::Process), 2);
  EXPECT_EQ(SlotOf(&AudioClassifierBase::GetResult), 3);
  EXPECT_EQ(SlotOf(&AudioClassifierBase::PopProbabilityHistory), 4);
  EXPECT_EQ(SlotOf(&AudioClassifierBase::PopClassHistory), 5);
  EXPECT_EQ(SlotOf(&AudioClassifierBase::HasProbabilityHistory), 6);
  EXPECT_EQ(SlotOf(&AudioClassifierBase::HasClassHistory), 7);
  EXPECT_EQ(SlotOf(&AudioClassifierBase::Reset), 8);
  EXPECT_EQ(SlotOf(&AudioClassifierBase::Reserved9), 9);
  EXPECT_EQ(SlotOf(&AudioClassifierBase::ProcessFrame), 12);
  // The host's observer, which the module calls by slot.
  EXPECT_EQ(SlotOf(&BinaryDetectorObserver::OnHoldChanged), 0);
  EXPECT_EQ(SlotOf(&BinaryDetectorObserver::OnDetected), 1);
}

// EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a failed Init
// the caller still gets the module, and its own checks fail next.
Classifier Started(ModuleKind kind, BinaryDetectorObserver* observer = nullptr) {
  Classifier module = test::CreateModule<AudioClassifierBase>(kind);
  EXPECT_TRUE(module->Init(observer));
  return module;
}

// Plays a synthetic voice as a loop of frames and keeps its place between calls, so that a test
// can stop just before a decision, look, and go on. Two feeders with the same seed and length play
// the same voice.
class Feeder {
 public:
  explicit Feeder(uint32_t seed, int frames = 1200)
      : voice_(test::SyntheticVoice(static_cast<size_t>(frames) * kFrameSamples, seed)) {}

  // Feeds the next `frames` frames.
  void Feed(AudioClassifierBase& module, int frames) {
    // The voice is a whole number of frames long, so the position wraps exactly at its end and no
    // frame reaches past it.
    for (int i = 0; i < frames; ++i, at_ = (at_ + kFrameSamples) % voice_.size()) {
      const ClassifierFrame frame = {&voice_[at_], kFrameSamples};
      // A refusal ends this call to Feed but not the test that made it.
      ASSERT_EQ(module.Process(&frame), 0);
    }
  }

 private:
  std::vector<int16_t> voice_;
  size_t at_ = 0;
};

TEST(ClassifierPlugin, RefusesBadFramesAndChangesNothing) {
  // Two frames long, so that the frame with a doubled count below still points at real samples and
  // is refused for its count alone.
  const std::vector<int16_t> samples(2 * kFrameSamples, 100);
  for (const ModuleKind kind : {ModuleKind::FourClassClassifier, ModuleKind::BinaryDetector1,
                                ModuleKind::FourClassTracker, ModuleKind::BinaryDetector4}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Classifier module = test::CreateModule<AudioClassifierBase>(kind);
    const ClassifierFrame good = {samples.data(), kFrameSamples};
    EXPECT_EQ(module->Process(&good), -1);  // before Init
    ASSERT_TRUE(module->Init(nullptr));
    for (const ClassifierFrame bad : {ClassifierFrame{nullptr, kFrameSamples},
                                      ClassifierFrame{samples.data(), kFrameSamples - 1},
                                      ClassifierFrame{samples.data(), 2 * kFrameSamples}}) {
      EXPECT_EQ(module->Process(&bad), -1);
    }
    EXPECT_EQ(module->Process(nullptr), -1);
    EXPECT_EQ(module->ProcessFrame(nullptr, kFrameSamples), -1);
    EXPECT_EQ(module->ProcessFrame(samples.data(), kFrameSamples + 1), -1);
    EXPECT_EQ(module->GetResult(nullptr), -1);
    // None of these counted: the first decision still comes on the 101st good frame.
    Feeder feeder(1);
    // 100 good frames stop just short of the first decision; the single frame after them brings
    // it. Had a refused frame counted, the decision would show in `before`.
    feeder.Feed(*module, kFirstDecision - 1);
    BinaryDetectorResult before{};
    module->GetResult(&before);
    feeder.Feed(*module, 1);
    BinaryDetectorResult after{};
    module->GetResult(&after);
    // Only these two kinds fill a BinaryDetectorResult. For the four-class kinds the struct is
    // just room to write to, and its `probability` would be some other field.
    if (kind == ModuleKind::BinaryDetector1 || kind == ModuleKind::BinaryDetector4) {
      EXPECT_EQ(before.probability, 0.0f);
      EXPECT_GT(after.probability, 0.0f);
    }
  }
}

TEST(ClassifierPlugin, HistoryBlocksComeEveryTwentyDecisions) {
  Classifier detector = Started(ModuleKind::BinaryDetector1);
  Classifier tracker = Started(ModuleKind::FourClassTracker);
  // The same seed for both, so that the two modules hear the same voice.
  Feeder feed_detector(2);
  Feeder feed_tracker(2);
  // Frame 575, one short of the 20th decision.
  feed_detector.Feed(*detector, kFirstBlock - 1);
  feed_tracker.Feed(*tracker, kFirstBlock - 1);
  std::array<float, kClassifierHistoryLength> probabilities{};
  std::array<uint32_t, kClassifierHistoryLength> classes{};
  EXPECT_FALSE(detector->HasProbabilityHistory());
  EXPECT_EQ(detector->PopProbabilityHistory(probabilities.data()), -1);
  EXPECT_EQ(tracker->PopClassHistory(classes.data()), 1);  // empty pops differ by kind

  feed_detector.Feed(*detector, 1);
  feed_tracker.Feed(*tracker, 1);
  EXPECT_TRUE(detector->HasProbabilityHistory());
  EXPECT_TRUE(tracker->HasClassHistory());
  EXPECT_FALSE(detector->HasClassHistory());
  EXPECT_EQ(detector->PopClassHistory(classes.data()), 0);  // not its kind: writes nothing
  EXPECT_EQ(classes[0], 0u);
  // A pop takes the block away, which is why the detector has no history left further down.
  ASSERT_EQ(detector->PopProbabilityHistory(probabilities.data()), 0);
  ASSERT_EQ(tracker->PopClassHistory(classes.data()), 0);
  // The last value is the latest decision.
  BinaryDetectorResult detected{};
  detector->GetResult(&detected);
  EXPECT_EQ(probabilities.back(), detected.probability);
  FourClassTrackerResult tracked{};
  tracker->GetResult(&tracked);
  EXPECT_EQ(classes.back(), tracked.raw_class);
  for (const float p : probabilities) EXPECT_TRUE(p > 0.0f && p < 1.0f);
  for (const uint32_t c : classes) EXPECT_LT(c, 4u);
  EXPECT_FALSE(detector->HasProbabilityHistory());

  // 20 x 25 = 500 more frames reach frame 1076, which is the 40th decision and completes the
  // second block.
  feed_detector.Feed(*detector, kClassifierHistoryLength * kPeriod);
  EXPECT_TRUE(detector->HasProbabilityHistory());
}

TEST(ClassifierPlugin, ResetRestartsTheWarmUp) {
  Classifier tracker = Started(ModuleKind::FourClassTracker);
  Feeder feeder(3);
  // 126 frames, which is two decisions.
  feeder.Feed(*tracker, kFirstDecision + kPeriod);
  FourClassTrackerResult result{};
  tracker->GetResult(&result);
  const float probability = result.probability;
  EXPECT_GT(probability, 0.0f);
  EXPECT_EQ(tracker->Reset(), 0);
  FourClassTrackerResult after{};
  // A marker in a field that the module must leave alone; the other fields start at zero.
  after.unused = 0xdeadbeef;
  tracker->GetResult(&after);
  EXPECT_EQ(after.unused, 0xdeadbeef);  // never written
  EXPECT_EQ(after.raw_class, 0u);
  EXPECT_EQ(after.smoothed_class, 0u);
  EXPECT_EQ(after.tracking, 0u);
  EXPECT_EQ(after.probability, probability);  // kept until the next decision
  feeder.Feed(*tracker, kFirstDecision - 1);
  tracker->GetResult(&after);
  EXPECT_EQ(after.probability, probability);
  // The feeder goes on where it stopped, so this decision hears other frames than the earlier ones
  // did, and its probability can be told from the kept one.
  feeder.Feed(*tracker, 1);
  tracker->GetResult(&after);
  EXPECT_NE(after.probability, probability);
}

// Kind 7's model carries no weights here.
TEST(ClassifierPlugin, Kind7WithoutWeightsRefusesFrames) {
  Classifier module = test::CreateModule<AudioClassifierBase>(ModuleKind::BinaryDetector3);
  EXPECT_FALSE(module->Init(nullptr));
  const std::vector<int16_t> samples(kFrameSamples, 1000);
  const ClassifierFrame frame = {samples.data(), kFrameSamples};
  // As many frames as a first decision takes, so that the refusal is seen to last beyond the
  // warm-up.
  for (int i = 0; i < kFirstDecision; ++i) EXPECT_EQ(module->Process(&frame), -1);
  BinaryDetectorResult result;
  // Filled with ones, so that the zeros below must have been written by GetResult, which still
  // succeeds after a failed Init.
  std::memset(&result, 0xff, sizeof(result));
  EXPECT_EQ(module->GetResult(&result), 0);
  EXPECT_EQ(result.raw_class, 0u);
  EXPECT_EQ(result.probability, 0.0f);
  EXPECT_EQ(result.detected, 0u);
  EXPECT_FALSE(module->HasProbabilityHistory());
  EXPECT_EQ(module->Reset(), 0);
}

// Records the calls without a lock: the tests read it right after Process returns, on the thread
// that fed the frames.
class Observer final : public BinaryDetectorObserver {
 public:
  void OnHoldChanged(uint32_t hold) override { holds.push_back(hold); }
  void OnDetected() override { ++detections; }

  std::vector<uint32_t> holds;
  int detections = 0;
};

// The hold flag is reported whenever it differs from the last report, which starts at 1.
TEST(ClassifierPlugin, Kind9ReportsHoldChanges) {
  Observer observer;
  Classifier module = Started(ModuleKind::BinaryDetector4, &observer);
  const std::vector<int16_t> silence(kFrameSamples, 0);
  const ClassifierFrame frame = {silence.data(), kFrameSamples};
  Feeder feeder(4);
  feeder.Feed(*module, 2 * kFirstBlock);
  for (int i = 0; i < 2 * kFirstBlock; ++i) ASSERT_EQ(module->Process(&frame), 0);
  // Voice then silence moves the probability across 0.2 at least once.
  ASSERT_FALSE(observer.holds.empty());
  // The last report counts as 1 at the start, so the first change can only be to 0. From there the
  // values have to alternate.
  EXPECT_EQ(observer.holds.front(), 0u);
  for (size_t i = 1; i < observer.holds.size(); ++i) {
    EXPECT_NE(observer.holds[i], observer.holds[i - 1]);
  }
  // 2 x 576 frames of voice and as many of silence make 2304, which holds 89 decisions.
  EXPECT_EQ(observer.detections, 0);  // the detector needs 120 decisions
  Classifier six = Started(ModuleKind::BinaryDetector1, &observer);
  // Emptied after kind 9 got its last frame, so that anything found below would come from kind 6.
  observer.holds.clear();
  feeder.Feed(*six, 2 * kFirstBlock);
  EXPECT_TRUE(observer.holds.empty());  // kinds 6 and 7 never call
}

// A steady low tone, loud enough to count as active: 16 kHz, at about -15 dBFS.
std::vector<int16_t> LowTone(int frames) {
  // 200 Hz has a period of 80 samples at 16 kHz, so the tone runs on smoothly from frame to frame.
  // A peak of 8000 out of 32768 is an RMS of about 0.173, or -15 dBFS.
  constexpr double kHertz = 200.0;
  constexpr double kAmplitude = 8000.0;
  std::vector<int16_t> tone(static_cast<size_t>(frames) * kFrameSamples);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(
        std::lround(kAmplitude * std::sin(2.0 * std::numbers::pi * kHertz * i / kSampleRateHz)));
  }
  return tone;
}

// Feeds frames [first, end) of `samples` and returns the detection flag after the last.
uint32_t FeedDetected(AudioClassifierBase& module, const std::vector<int16_t>& samples, int first,
                      int end) {
  // With `first` equal to `end` nothing is fed and the flag is only read, which is how the test
  // below looks at it right after Reset.
  for (int i = first; i < end; ++i) {
    const ClassifierFrame frame = {&samples[static_cast<size_t>(i) * kFrameSamples], kFrameSamples};
    EXPECT_EQ(module.Process(&frame), 0);
  }
  BinaryDetectorResult result{};
  module.GetResult(&result);
  return result.detected;
}

// The detector looks back over 120 decisions, so it fires at the earliest at the 120th after Init
// or Reset: frame 101 + 119 x 25. The observer hears of it once until the next Reset; without an
// observer the flag still shows.
TEST(ClassifierPlugin, Kind9ReportsADetectionOnce) {
  constexpr int kFirstEvaluation = kFirstDecision + 119 * kPeriod;  // 3076
  // An evaluation comes with each full history block, every 500 frames, so three more after frame
  // 3076 end at frame 4576.
  constexpr int kLater = kFirstEvaluation + 3 * kClassifierHistoryLength * kPeriod;
  const std::vector<int16_t> tone = LowTone(kLater);
  Observer observer;
  Classifier module = Started(ModuleKind::BinaryDetector4, &observer);
  EXPECT_EQ(FeedDetected(*module, tone, 0, kFirstDecision), 0u);
  // The skip is decided after the first decision, before the long feeding starts.
  BinaryDetectorResult first{};
  module->GetResult(&first);
  // An untrained set: the condition holds only while it scores this tone low.
  if (first.probability >= 0.15f) GTEST_SKIP() << "the set scores the tone " << first.probability;

  EXPECT_EQ(FeedDetected(*module, tone, kFirstDecision, kFirstEvaluation - 1), 0u);
  EXPECT_EQ(observer.detections, 0);
  // Exactly one frame, the 3076th, turns the flag on and calls the observer.
  EXPECT_EQ(FeedDetected(*module, tone, kFirstEvaluation - 1, kFirstEvaluation), 1u);
  EXPECT_EQ(observer.detections, 1);
  EXPECT_EQ(FeedDetected(*module, tone, kFirstEvaluation, kLater), 1u);  // three evaluations more
  EXPECT_EQ(observer.detections, 1);

  EXPECT_EQ(module->Reset(), 0);
  EXPECT_EQ(FeedDetected(*module, tone, 0, 0), 0u);  // cleared
  // After Reset the whole look-back has to fill again: 3075 frames leave the flag at 0, and the
  // next one brings the second report.
  EXPECT_EQ(FeedDetected(*module, tone, 0, kFirstEvaluation - 1), 0u);
  EXPECT_EQ(FeedDetected(*module, tone, kFirstEvaluation - 1, kFirstEvaluation), 1u);
  EXPECT_EQ(observer.detections, 2);

  Classifier unobserved = Started(ModuleKind::BinaryDetector4);
  EXPECT_EQ(FeedDetected(*unobserved, tone, 0, kFirstEvaluation), 1u);
}
TEST(ClassifierPlugin, InitReportsAFailedAllocation) {
  if (!test::kCanFailAllocations) GTEST_SKIP();
  const std::vector<int16_t> samples(kFrameSamples, 100);
  // Fails the first allocation in Init, then the second, and so on. The loop ends at the first
  // index that Init does not reach, so `index` then tells how many allocations it makes.
  int64_t index = 0;
  for (;; ++index) {
    Classifier module = test::CreateModule<AudioClassifierBase>(ModuleKind::FourClassTracker);
    // Starts as true, so that only Init itself can turn it false.
    bool ready = true;
    const test::FailedRun run = test::FailAllocation(index, [&] { ready = module->Init(nullptr); });
    if (!run.failed) break;
    EXPECT_FALSE(ready);
    EXPECT_EQ(run.leaked, 0);
    // After a failed Init the module must act as if never initialised, and a second Init on the
    // same object must bring it fully to work.
    EXPECT_EQ(module->ProcessFrame(samples.data(), kFrameSamples), -1);
    EXPECT_TRUE(module->Init(nullptr));
    EXPECT_EQ(module->ProcessFrame(samples.data(), kFrameSamples), 0);
  }
  // Guards against a loop that ends at once and tests nothing.
  EXPECT_GE(index, 3);  // the buffers, the layers and their arrays
}

TEST(ClassifierPlugin, FramesAllocateNothing) {
  Classifier classifier = Started(ModuleKind::FourClassClassifier);
  Feeder feeder(5);
  // Warms up past the first decision. The 500 frames counted next bring 20 more decisions and, at
  // frame 576, a full history block, so those paths are covered too.
  feeder.Feed(*classifier, kFirstDecision);
  EXPECT_EQ(test::CountAllocations([&] { feeder.Feed(*classifier, 20 * kPeriod); }), 0);
}

}  // namespace
}  // namespace quorvelex
