#include "light_zero_pai/frame_analyser.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "support/signals.h"

namespace quorvelex {
namespace {

struct Result {
  AudioFrame denoised;
  float sig;
  float vad;
  bool operator==(const Result&) const = default;
};

// Frames `first` to 2 of a voice, a reset if asked for, and then frame 3.
Result AfterReset(int first, bool reset = true) {
  const std::vector<int16_t> voice = test::SyntheticVoice(8 * kFrameSamples);
  LightZeroPAINetworkAnalyser analyser;
  analyser.Build(CpuFeatureLevel::Avx2);
  LightZeroPAIFrame frame;
  LightZeroPAIFrameAnalysis analysis;
  for (int f = first; f <= 3; ++f) {
    if (f == 3 && reset) analyser.Reset();
    std::copy_n(&voice[f * kFrameSamples], kFrameSamples, frame.streams[0].begin());
    analyser.Analyse(frame, analysis);
  }
  return {analysis.denoised, analysis.scores.sig, analysis.scores.vad};
}

// The networks start afresh, but the analysis still sees the samples from before the reset.
TEST(LightZeroPAIAnalyser, ResetKeepsTheAnalysisPast) {
  const Result fresh = AfterReset(3);
  EXPECT_NE(AfterReset(0), fresh);
  EXPECT_EQ(AfterReset(0), AfterReset(0));
  EXPECT_NE(AfterReset(0).sig, AfterReset(0, false).sig);
}

}  // namespace
}  // namespace quorvelex
