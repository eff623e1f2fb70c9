/*
 * Takes samples to a spectrum and back, for both the Hann and the low-latency window pair.
 * Analysis is compared with a direct sum, round trips with the delayed input, and large or NaN
 * gains with the 16-bit limits. Each stream keeps its history between frames, so its frames must
 * come in order, with Analyze and Synthesize given the same stream and window pair.
 */
#include "common_audio/stft_front_end.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "support/signals.h"

namespace quorvelex {
namespace {

constexpr int kFrames = 12;
constexpr int kSamples = kFrames * kFrameSamples;

// A view, not a copy: `samples` must outlive it.
StftFrontEnd::Samples FrameOf(const std::vector<int16_t>& samples, int frame) {
  return StftFrontEnd::Samples(&samples[frame * kFrameSamples], kFrameSamples);
}

const AudioFrame& RoundTrip(StftFrontEnd& stft, StftFrontEnd::Samples samples, int stream,
                            bool low_latency, float gain = 1.0f) {
  SplitSpectrum spectrum;
  stft.Analyze(samples, spectrum, stream, low_latency);
  // No larger than promised, so that the address sanitizer sees an overrun.
  std::vector<float> buffer(low_latency ? StftFrontEnd::kLowLatencySynthesisFloats
                                        : StftFrontEnd::kHannSynthesisFloats);
  for (int k = 0; k < kSpectrumBins; ++k) {
    // Analyze stores the real parts first and then the imaginary ones, but Synthesize takes them
    // in pairs. The gain scales both alike, so the phase stays.
    buffer[2 * k] = gain * spectrum[k];
    buffer[2 * k + 1] = gain * spectrum[kSpectrumBins + k];
  }
  return stft.Synthesize(buffer.data(), stream, low_latency);
}

TEST(StftFrontEnd, AnalysesTheWindowedPastInTheUsualSign) {
  const std::vector<int16_t> input = test::RandomInt16s(kSamples, 1, -32768, 32767);
  StftFrontEnd stft;
  SplitSpectrum spectrum;
  for (int frame = 0; frame < 2; ++frame) stft.AnalyzeHann(FrameOf(input, frame), spectrum, 1);

  constexpr double kStep = 2 * std::numbers::pi / 512;
  for (int k = 0; k < kSpectrumBins; ++k) {
    std::complex<double> bin;
    // Two frames have filled only the newest 320 of the 512 places, so the sum leaves out the 192
    // zeros before them.
    for (int j = 192; j < 512; ++j) {
      bin += input[j - 192] / 32768.0 * (0.5 - 0.5 * std::cos(kStep * j)) *
             std::polar(1.0, -kStep * j * k);
    }
    ASSERT_NEAR(spectrum[k], bin.real(), 1e-5) << k;
    ASSERT_NEAR(spectrum[kSpectrumBins + k], bin.imag(), 1e-5) << k;
  }
}

TEST(StftFrontEnd, ReturnsEachStreamLateAndOtherwiseUnchanged) {
  const struct {
    bool low_latency;
    int delay;
    double ripple;
  } pairs[] = {{false, 352, 0.0}, {true, 160, 0.005}};
  StftFrontEnd stft;
  for (const auto& pair : pairs) {
    // Clears what the previous window pair left behind, as the first `delay` outputs must be zero
    // again.
    stft.Init();
    for (int frame = 0; frame < kFrames; ++frame) {
      // The streams take turns within each frame, with different noise, so any mixing of their
      // histories would show.
      for (const int stream : {1, 2, 3}) {
        const std::vector<int16_t> input = test::RandomInt16s(kSamples, stream, -30000, 30000);
        const int number = stream == 1 ? frame % 2 * 7 : stream;  // 0 and 7 both mean 1
        const AudioFrame& output = RoundTrip(stft, FrameOf(input, frame), number, pair.low_latency);
        for (int i = 0; i < kFrameSamples; ++i) {
          const int source = frame * kFrameSamples + i - pair.delay;
          // Samples are divided by 32768 on the way in and multiplied by 32767 on the way out:
          // 30000 becomes 29999.08 and truncates to 29999.
          const double expected = source < 0 ? 0 : std::trunc(input[source] * 32767.0 / 32768);
          // The low-latency pair may ripple by half a percent, about 151 steps at 30000; the Hann
          // pair is held to a single step.
          ASSERT_NEAR(output[i], expected, 1 + pair.ripple * std::abs(expected));
        }
      }
    }
  }
}

TEST(StftFrontEnd, TruncatesSaturatesAndSilencesNaN) {
  const struct {
    int16_t input;
    float gain;
    int16_t output;
  } cases[] = {{1000, 1, 999},      {-1000, 1, -999},     {30000, 2, 32767},
               {-30000, 2, -32768}, {1000, 1e20f, 32767}, {1000, NAN, 0}};
  for (const auto& c : cases) {
    StftFrontEnd stft;
    AudioFrame input;
    AudioFrame output;
    input.fill(c.input);
    // Eight frames outlast the 352-sample delay, so the last output holds only settled samples.
    for (int frame = 0; frame < 8; ++frame) output = RoundTrip(stft, input, 1, false, c.gain);
    for (const int16_t sample : output) ASSERT_EQ(sample, c.output);
  }
}

}  // namespace
}  // namespace quorvelex
