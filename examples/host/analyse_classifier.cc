// The frame classifiers, kinds 5 to 9: one line for every decision, at the end of the frame that
// made it.
#include <stdexcept>
#include <string>

#include "analysers.h"
#include "quorvelex/classifier.h"

namespace host {
namespace {

using quorvelex::AudioClassifierBase;
using quorvelex::ModuleKind;

// With the period below, decisions fall after frames 101, 126, 151 and so on, counted from 1. A
// file of fewer than 101 frames gives no line at all.
constexpr size_t kFirstDecision = 101;  // frames after Init
constexpr size_t kDecisionPeriod = 25;

// Keeps kind 9's reports: the hold flag as last reported, and whether a detection was.
class Reports final : public quorvelex::BinaryDetectorObserver {
 public:
  void OnHoldChanged(uint32_t value) override { hold = value; }
  // Nothing clears this again, so once a detection is reported, each later line of the run carries
  // it too.
  void OnDetected() override { detected = true; }

  uint32_t hold = 1;  // as the module assumes before its first report
  bool detected = false;
};

// Runs every frame of the file through the module, and calls `report` with the frame's end time
// after each decision.
template <class Report>
void RunFrames(const Analysis& analysis, ModuleKind kind,
               quorvelex::BinaryDetectorObserver* observer, const Report& report) {
  const Sound& sound = analysis.sound;
  // The module lives only as long as this call, so an observer that the caller owns outlives it.
  auto module = analysis.plugin.Create<AudioClassifierBase>(kind);
  if (!module->Init(observer)) {
    throw std::runtime_error("kind " + std::to_string(static_cast<uint32_t>(kind)) +
                             " has no network in this library");
  }
  const size_t frames = FrameCount(sound.samples.size());
  for (size_t index = 0; index < frames; ++index) {
    const Frame frame = FrameAt(sound.samples, index);
    const quorvelex::ClassifierFrame record = {frame.data(), quorvelex::kFrameSamples};
    // A refused frame ends the run, but the lines of earlier decisions are already written.
    if (module->Process(&record) != 0) throw std::runtime_error("the module refused a frame");
    const size_t done = index + 1;
    analysis.progress.Update(done * quorvelex::kFrameSamples);
    // The first test must come first: both values are unsigned, so for a frame before 101 the
    // subtraction would wrap round to a huge number that could pass as a multiple of 25. At frame
    // 126, 126 - 101 = 25 leaves no remainder, so the frame is reported.
    if (done >= kFirstDecision && (done - kFirstDecision) % kDecisionPeriod == 0) {
      report(*module,
             static_cast<double>(done * quorvelex::kFrameSamples) / quorvelex::kSampleRateHz);
    }
  }
}

// Joins two sources for one line: the result that is pulled from the module at the decision, and,
// for kind 9, what the observer has gathered from the calls made up to then.
void AnalyseBinary(const Analysis& analysis, ModuleKind kind) {
  Reports reports;
  RunFrames(analysis, kind, &reports, [&](AudioClassifierBase& module, double seconds) {
    // Zeroed first, so a field that the module leaves alone prints as 0 and not as garbage.
    quorvelex::BinaryDetectorResult result{};
    module.GetResult(&result);
    // Named, unlike the temporaries in the other analysers, so that either branch below can add to
    // it; the line is written when the lambda returns.
    JsonLine line(analysis.out, seconds);
    line.Add("class", static_cast<int64_t>(result.raw_class))
        .Add("probability", static_cast<double>(result.probability));
    if (kind == ModuleKind::BinaryDetector4) {
      line.Add("detected", result.detected != 0)
          .Add("hold", reports.hold != 0)
          .Add("detection_reported", reports.detected);
    } else {
      line.Add("smoothed_class", static_cast<int64_t>(result.smoothed_class))
          .Add("vote", static_cast<int64_t>(result.vote));
    }
  });
}

}  // namespace

void AnalyseFourClassClassifier(const Analysis& analysis) {
  // No observer is needed, since all that is printed comes from GetResult.
  RunFrames(analysis, ModuleKind::FourClassClassifier, nullptr,
            [&](AudioClassifierBase& module, double seconds) {
              quorvelex::FourClassResult result{};
              module.GetResult(&result);
              JsonLine(analysis.out, seconds)
                  .Add("smoothed_class", static_cast<int64_t>(result.smoothed_class));
            });
}

void AnalyseBinaryDetector1(const Analysis& analysis) {
  AnalyseBinary(analysis, ModuleKind::BinaryDetector1);
}

void AnalyseBinaryDetector3(const Analysis& analysis) {
  AnalyseBinary(analysis, ModuleKind::BinaryDetector3);
}

void AnalyseFourClassTracker(const Analysis& analysis) {
  RunFrames(analysis, ModuleKind::FourClassTracker, nullptr,
            [&](AudioClassifierBase& module, double seconds) {
              quorvelex::FourClassTrackerResult result{};
              module.GetResult(&result);
              JsonLine(analysis.out, seconds)
                  .Add("class", static_cast<int64_t>(result.raw_class))
                  .Add("smoothed_class", static_cast<int64_t>(result.smoothed_class))
                  .Add("primary", static_cast<int64_t>(result.primary))
                  .Add("tracking", result.tracking != 0)
                  .Add("probability", static_cast<double>(result.probability));
            });
}

void AnalyseBinaryDetector4(const Analysis& analysis) {
  AnalyseBinary(analysis, ModuleKind::BinaryDetector4);
}

}  // namespace host
