// Seeded test data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvelex::test {

// Uniform in [low, high].
std::vector<float> RandomFloats(size_t count, uint32_t seed, float low = -1.0f, float high = 1.0f);
std::vector<int16_t> RandomInt16s(size_t count, uint32_t seed, int low, int high);

// Uniform noise through a three-tap filter that tilts it towards the low frequencies.
std::vector<double> ColouredNoise(size_t count, uint32_t seed);

// Gliding harmonics in syllables over faint noise: 16 kHz, at about -22 dBFS.
std::vector<int16_t> SyntheticVoice(size_t samples, uint32_t seed = 1);

// Infinite if the sizes differ or a value is NaN.
float MaxDifference(std::span<const float> a, std::span<const float> b);

// The power of `expected` over that of the difference.
double SnrDb(std::span<const int16_t> actual, std::span<const int16_t> expected);

// SnrDb against `expected` scaled to fit `actual` best: blind to a change of level.
double ScaleInvariantSnrDb(std::span<const int16_t> actual, std::span<const int16_t> expected);

}  // namespace quorvelex::test
