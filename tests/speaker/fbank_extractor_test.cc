/*
 * Checks FbankExtractor against a slow reference in double precision, and checks that it clips a
 * frame count beyond one window. Reference cuts the samples into 400-sample frames 160 apart, has
 * ReferenceFrame turn each into 80 log energies, and subtracts each bin's mean over the frames.
 * Compute runs the extractor on the same samples for comparison.
 */
#include "speaker/fbank_extractor.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "network_checks.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using std::numbers::pi;

double Mel(double hertz) { return 1127 * std::log(1 + hertz / 700); }

// The log energies of up to 400 samples, by a plain DFT in double precision.
std::vector<double> ReferenceFrame(std::span<const float> x) {
  // The divisor stays 400 for a short frame, so its missing samples count as zeros in the mean.
  const double offset = std::accumulate(x.begin(), x.end(), 0.0) / 400;
  std::vector<double> frame;
  for (size_t n = 0; n < x.size(); ++n) {
    const double window = std::round(1e6 * std::pow(std::sin(pi * n / 399), 1.7)) / 1e6;
    frame.push_back(window * (x[n] - offset - 0.97 * (x[n > 0 ? n - 1 : 0] - offset)));
  }
  std::vector<double> energies(80);
  const double step = (Mel(8000) - Mel(20)) / 81;
  for (int k = 0; k < 256; ++k) {
    const std::complex<double> turn = std::polar(1.0, 2 * pi * k / 512);
    std::complex<double> bin;
    // Horner's scheme leaves a phase that depends on the frame's length, which the squared
    // magnitude below drops.
    for (const double value : frame) bin = bin * turn + value;
    const double position = (Mel(31.25 * k) - Mel(20)) / step;
    for (int j = 0; j < 80; ++j) {
      // Triangle j rises from j to j + 1 and falls to zero at j + 2, in mel steps: position 5.25
      // gives filter 5 a weight of 0.25 and filter 4 one of 0.75.
      energies[j] += std::norm(bin) * std::max(0.0, std::min(position - j, j + 2 - position));
    }
  }
  for (double& energy : energies) energy = std::log(std::max(energy, 1.19209e-07));
  return energies;
}

std::vector<float> Reference(std::span<const float> pcm, int frames) {
  std::vector<std::vector<double>> logs;
  for (int t = 0; t < frames; ++t) {
    // With 600 samples, frame 3 keeps 120 and frame 4, from 640, is empty; the clamp keeps subspan
    // in range.
    const auto rest = pcm.subspan(std::min<size_t>(160 * t, pcm.size()));
    logs.push_back(ReferenceFrame(rest.first(std::min<size_t>(400, rest.size()))));
  }
  std::vector<float> out;
  // Bins are the outer order, frames the inner. A single frame is its own mean, so it gives 80
  // zeros.
  for (int j = 0; j < 80; ++j) {
    double mean = 0;
    for (const auto& frame : logs) mean += frame[j] / frames;
    for (const auto& frame : logs) out.push_back(static_cast<float>(frame[j] - mean));
  }
  return out;
}

std::vector<float> Compute(std::span<const float> pcm, int frames) {
  FbankExtractor fbank;
  fbank.Init();
  // The buffer holds one window at most, while `frames` is passed on unclipped, so the extractor
  // must clip it or write past the end.
  std::vector<float> out(kFbankBins * std::min(frames, kSpeakerWindowFrames));
  fbank.Compute(pcm.data(), out.data(), frames, static_cast<int>(pcm.size()));
  return out;
}

TEST(FbankExtractor, AgreesWithDoublePrecision) {
  std::vector<float> with_silence = test::RandomFloats(2000, 2);
  std::fill_n(with_silence.begin(), 800, 0.0f);
  const struct {
    const char* name;
    std::vector<float> pcm;
    int frames;
  } cases[] = {
      {"voice", test::ToFloats(test::SyntheticVoice(5000)), 29},
      {"noise with an offset", test::RandomFloats(1040, 1, 0.2f, 0.6f), 5},
      {"silence at the floor", with_silence, 11},
      {"frames that run past the end", test::RandomFloats(600, 3, -0.2f, 1.0f), 5},
      {"one short frame", test::RandomFloats(241, 4), 1},
  };
  // The transform rounds relative to a frame's loudest bin, which costs the faintest ones 1e-4.
  constexpr float kTolerance = 4e-4f;
  for (const auto& [name, pcm, frames] : cases) {
    EXPECT_LT(test::MaxDifference(Compute(pcm, frames), Reference(pcm, frames)), kTolerance)
        << name;
  }
}

TEST(FbankExtractor, ComputesAtMostAWindow) {
  const std::vector<float> pcm = test::RandomFloats(kSpeakerWindowSamples + 1000, 1);
  EXPECT_EQ(Compute(pcm, kSpeakerWindowFrames + 5), Compute(pcm, kSpeakerWindowFrames));
}

}  // namespace
}  // namespace quorvelex
