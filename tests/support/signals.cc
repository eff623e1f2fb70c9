/*
 * Generates repeatable test signals from a seed and measures how far one signal lies from another.
 * The noise and voice generators build on the two uniform ones, so a seed fixes their whole
 * output. The comparisons report sizes that differ as the worst possible score instead of failing.
 */
#include "support/signals.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "quorvelex/audio_format.h"

namespace quorvelex::test {

std::vector<float> RandomFloats(size_t count, uint32_t seed, float low, float high) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(low, high);
  std::vector<float> values(count);
  for (float& value : values) value = uniform(random);
  return values;
}

std::vector<double> ColouredNoise(size_t count, uint32_t seed) {
  // Each output needs its own white sample and the two before it, hence two extra. The weights add
  // up to 2.3 for a constant input but only to 0.7 (1 - 0.8 + 0.5) for one that alternates in
  // sign.
  const std::vector<float> white = RandomFloats(count + 2, seed);
  std::vector<double> noise(count);
  for (size_t i = 0; i < count; ++i) {
    noise[i] = white[i + 2] + 0.8 * white[i + 1] + 0.5 * white[i];
  }
  return noise;
}

std::vector<int16_t> RandomInt16s(size_t count, uint32_t seed, int low, int high) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> uniform(low, high);
  std::vector<int16_t> values(count);
  for (int16_t& value : values) value = static_cast<int16_t>(uniform(random));
  return values;
}

std::vector<int16_t> SyntheticVoice(size_t samples, uint32_t seed) {
  constexpr double kTurn = 2 * std::numbers::pi;
  const std::vector<float> harmonics = RandomFloats(16, seed, 0.2f, 1.0f);
  // The first harmonic's level also sets the pitch: 0.2 gives 108 Hz and 1.0 gives 220 Hz.
  const double pitch_hz = 80 + 140 * harmonics[0];
  std::vector<int16_t> voice = RandomInt16s(samples, seed, -60, 60);
  double phase = 0;
  for (size_t i = 0; i < samples; ++i) {
    const double time = static_cast<double>(i) / kSampleRateHz;
    // Summing the phase step by step keeps the wave continuous while the pitch swings by 20%
    // either way.
    phase += kTurn * pitch_hz * (1 + 0.2 * std::sin(kTurn * 1.3 * time)) / kSampleRateHz;
    double value = 0;
    for (int k = 1; k <= std::ssize(harmonics); ++k) {
      value += harmonics[k - 1] / k * std::sin(k * phase);
    }
    // The squared sine peaks four times a second. The harmonics add up to at most about 3.38, so
    // the peak stays below 23,700 and fits 16 bits with the noise.
    voice[i] += static_cast<int16_t>(7000 * value * std::pow(std::sin(kTurn * 2 * time + 0.5), 2));
  }
  return voice;
}

float MaxDifference(std::span<const float> a, std::span<const float> b) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  if (a.size() != b.size()) return kInfinity;
  float largest = 0.0f;
  for (size_t i = 0; i < a.size(); ++i) {
    const float difference = std::abs(a[i] - b[i]);
    // std::max(largest, NaN) would return `largest` and hide the NaN. Once infinite, the result
    // stays so.
    largest = std::isnan(difference) ? kInfinity : std::max(largest, difference);
  }
  return largest;
}

double SnrDb(std::span<const int16_t> actual, std::span<const int16_t> expected) {
  if (actual.size() != expected.size()) return -std::numeric_limits<double>::infinity();
  double signal = 0;
  double noise = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    signal += std::pow(expected[i], 2);
    noise += std::pow(actual[i] - expected[i], 2);
  }
  // Equal signals give infinity, as the noise is zero; if both are silent, the result is NaN.
  return 10 * std::log10(signal / noise);
}

double ScaleInvariantSnrDb(std::span<const int16_t> actual, std::span<const int16_t> expected) {
  if (actual.size() != expected.size()) return -std::numeric_limits<double>::infinity();
  double along = 0;
  double power = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    along += double(actual[i]) * expected[i];
    power += std::pow(expected[i], 2);
  }
  // The least-squares gain. For {100, 200} against {200, 400} it is 100,000 / 200,000 = 0.5, which
  // leaves no noise, where SnrDb gives about 6 dB.
  const double gain = along / power;
  double signal = 0;
  double noise = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    signal += std::pow(gain * expected[i], 2);
    noise += std::pow(actual[i] - gain * expected[i], 2);
  }
  return 10 * std::log10(signal / noise);
}

}  // namespace quorvelex::test
