/*
 * Measures what one 10 ms frame costs in the four-class classifier, the binary detector and the
 * four-class tracker at chosen CPU feature levels. The template Classifier does the work: it
 * builds a module, feeds it synthetic speech until it is warm, then hands the same step to
 * MeasureFrames. The short functions after it only pick the module type and any constructor
 * arguments that go before the level.
 */
#include <memory>
#include <utility>
#include <vector>

#include "classifier/binary_detector_impl.h"
#include "classifier/four_class_classifier_impl.h"
#include "classifier/four_class_tracker_impl.h"
#include "support/signals.h"
#include "yardstick.h"

namespace quorvelex::bench {
namespace {

constexpr int kVoiceFrames = 1000;

// An iteration is one 10 ms frame of a warm module: its features every frame, and the network on
// every 25th, so the mean over many iterations is the cost per 10 ms.
template <class Module, class... Arguments>
void Classifier(benchmark::State& state, CpuFeatureLevel level, Arguments... arguments) {
  const std::vector<int16_t> voice = test::SyntheticVoice(kVoiceFrames * kFrameSamples, 1);
  const auto module = MeasureSetUp(state, [&] {
    auto made = std::make_unique<Module>(arguments..., level);
    // The conditional would have to copy the unique_ptr without the move. A failed Init yields
    // null, which ends the run before any frame is fed.
    return made->Init(nullptr) ? std::move(made) : nullptr;
  });
  if (!module) return state.SkipWithError("no model");
  size_t at = 0;
  const auto step = [&] {
    module->ProcessFrame(&voice[at], kFrameSamples);
    // The buffer is a whole number of frames long, so the position wraps to exactly 0 after frame
    // 999 and no frame reads past the end.
    at = (at + kFrameSamples) % voice.size();
  };
  // 101 frames are four rounds of 25 and one more, so the network has run at least four times
  // before timing starts.
  for (int i = 0; i < 101; ++i) step();
  MeasureFrames(state, step);
}
void FourClass(benchmark::State& state, CpuFeatureLevel level) {
  Classifier<FourClassClassifierImpl>(state, level);
}
BENCHMARK_CAPTURE(FourClass, Avx2, CpuFeatureLevel::Avx2);
BENCHMARK_CAPTURE(FourClass, Sse, CpuFeatureLevel::Sse2);
BENCHMARK_CAPTURE(FourClass, Generic, CpuFeatureLevel::None);

void BinaryDetector4(benchmark::State& state, CpuFeatureLevel level) {
  Classifier<BinaryDetectorImpl>(state, level, 4u);
}
BENCHMARK_CAPTURE(BinaryDetector4, Avx2, CpuFeatureLevel::Avx2);
BENCHMARK_CAPTURE(BinaryDetector4, Sse, CpuFeatureLevel::Sse2);
BENCHMARK_CAPTURE(BinaryDetector4, Generic, CpuFeatureLevel::None);

void BinaryDetector1(benchmark::State& state, CpuFeatureLevel level) {
  Classifier<BinaryDetectorImpl>(state, level, 1u);
}
BENCHMARK_CAPTURE(BinaryDetector1, Avx2, CpuFeatureLevel::Avx2);

void BinaryDetector3(benchmark::State& state, CpuFeatureLevel level) {
  Classifier<BinaryDetectorImpl>(state, level, 2u);
}
BENCHMARK_CAPTURE(BinaryDetector3, Avx2, CpuFeatureLevel::Avx2);

void FourClassTracker(benchmark::State& state, CpuFeatureLevel level) {
  Classifier<FourClassTrackerImpl>(state, level);
}
BENCHMARK_CAPTURE(FourClassTracker, Avx2, CpuFeatureLevel::Avx2);

}  // namespace
}  // namespace quorvelex::bench
