/*
 * Measures the speaker embedding extractor and the overlap detector on one window of random
 * samples. Both benchmarks create and initialise their network through MeasureSetUp, then process
 * the same window again in every iteration, and report a mean without a percentile.
 */
#include <array>
#include <utility>
#include <vector>

#include "speaker/campp_extractor.h"
#include "speaker/osd_detector.h"
#include "support/signals.h"
#include "yardstick.h"

namespace quorvelex::bench {
namespace {

// An iteration is one window of 3 s.
struct Window {
  std::vector<float> pcm = test::RandomFloats(kSpeakerWindowSamples, 1);
  // A default member initialiser cannot use parentheses directly, and braces would ask for a list
  // of elements instead of a length.
  std::vector<float> fbank = std::vector<float>(kSpeakerWindowFbankSize);
  // SpeakerOverlap also writes its result here, so the array must stay at least as long as the
  // detector's output.
  std::array<float, kCamppEmbeddingSize> out;
};

void SpeakerEmbedding(benchmark::State& state, CpuFeatureLevel level, bool features_only = false) {
  Window window;
  const auto extractor = MeasureSetUp(state, [&] {
    auto made = CreateCamppExtractor(level);
    return made->Init() ? std::move(made) : nullptr;
  });
  if (!extractor) return state.SkipWithError("out of memory");
  MeasureInYardsticks(state, [&] {
    extractor->ExtractEmbedding(window.pcm.data(), window.out.data(), kSpeakerWindowSamples,
                                window.fbank.data(), features_only);
  });
}
BENCHMARK_CAPTURE(SpeakerEmbedding, Avx, CpuFeatureLevel::Avx);
BENCHMARK_CAPTURE(SpeakerEmbedding, Sse, CpuFeatureLevel::Sse2);
BENCHMARK_CAPTURE(SpeakerEmbedding, Generic, CpuFeatureLevel::None);
// This has the same level as the Avx run, so the gap between the two is the cost of what
// features_only leaves out.
BENCHMARK_CAPTURE(SpeakerEmbedding, FilterbankOnly, CpuFeatureLevel::Avx, true);

void SpeakerOverlap(benchmark::State& state, CpuFeatureLevel level) {
  Window window;
  const auto detector = MeasureSetUp(state, [&] {
    auto made = CreateOsdDetector(level);
    return made->Init() ? std::move(made) : nullptr;
  });
  if (!detector) return state.SkipWithError("out of memory");
  // No extractor runs here: Detect gets a zero-filled `fbank` at first, and later whatever the
  // previous iteration left in it.
  MeasureInYardsticks(state, [&] {
    detector->Detect(window.pcm.data(), window.out.data(), kSpeakerWindowSamples,
                     window.fbank.data(), false);
  });
}
BENCHMARK_CAPTURE(SpeakerOverlap, Sse, CpuFeatureLevel::Sse2);
BENCHMARK_CAPTURE(SpeakerOverlap, Generic, CpuFeatureLevel::None);

}  // namespace
}  // namespace quorvelex::bench
