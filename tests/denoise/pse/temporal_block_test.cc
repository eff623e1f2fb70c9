/*
 * Checks one temporal block alone, at three CPU levels, against values known in advance instead of
 * a stored fixture. SilentBlock supplies weights that cancel the block's residual contribution, so
 * the output must equal the input exactly. The caller owns the history buffer and passes it to
 * every call, which lets the test read directly what each call stored there.
 */
#include "kernels/share_encoder/temporal_block.h"

#include <span>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernels/share_encoder/kernel_table.h"
#include "support/cpu_levels.h"
#include "support/signals.h"

namespace quorvelex {
namespace {

using enum CpuFeatureLevel;
using Floats = std::vector<float>;

// A block whose pointwise layer gives zeros, so that its first norm gives its shift exactly, and
// whose output layer adds nothing.
struct SilentBlock {
  explicit SilentBlock(int dilation)
      : zeros(kTemporalChannels * kTemporalChannels),
        shift(test::RandomFloats(kTemporalChannels, 1)),
        scale(test::RandomFloats(kTemporalChannels, 2, 0.5f, 1.5f)),
        taps(test::RandomFloats(kTemporalTaps * kTemporalChannels, 3)),
        slope(1, 0.25f),
        weights{.dilation = dilation,
                .pointwise = {zeros.data(), zeros.data()},
                .first_slope = slope.data(),
                .first_norm = {scale.data(), shift.data()},
                .dilated = {taps.data(), shift.data()},
                .second_slope = slope.data(),
                .second_norm = {scale.data(), shift.data()},
                .output = {zeros.data(), zeros.data()}} {}

  // Declared before weights, because members are initialised in declaration order and weights
  // takes its pointers from these vectors. The struct must outlive every call that uses weights.
  Floats zeros, shift, scale, taps, slope;
  TemporalBlockWeights weights;
};

using TemporalBlockTest = test::BuildTest;

TEST_P(TemporalBlockTest, AddsToItsInputAndRemembersItsNormOutputs) {
  const TemporalBlockSlot& block = InstallShareEncoderKernels(GetParam()).TemporalConvBlock;
  const SilentBlock silent(2);
  const int frames = silent.weights.history_frames();
  Floats history(frames * kTemporalChannels);
  for (int f = 0; f < frames; ++f) {
    // Each old frame gets its own value, 10 for the first and 11 for the next, so that a shift by
    // the wrong number of frames shows.
    std::fill_n(history.begin() + f * kTemporalChannels, kTemporalChannels, 10.0f + f);
  }
  const Floats in = test::RandomFloats(kEncoderFeatures, 4);
  Floats out(kEncoderFeatures);
  block(in.data(), out.data(), silent.weights, history.data());
  EXPECT_EQ(out, in);

  const std::span<const float> frame(history);
  // One call moves the history up by one frame: frame 0 now holds the 11 that was in frame 1, and
  // the newest norm output takes the last place.
  for (int f = 0; f + 1 < frames; ++f) {
    EXPECT_THAT(frame.subspan(f * kTemporalChannels, kTemporalChannels), testing::Each(11.0f + f));
  }
  EXPECT_THAT(frame.last(kTemporalChannels), testing::ElementsAreArray(silent.shift));

  // As many further calls as the history has frames push out every value it was filled with.
  for (int f = 0; f < frames; ++f) block(in.data(), out.data(), silent.weights, history.data());
  for (int f = 0; f < frames; ++f) {
    EXPECT_THAT(frame.subspan(f * kTemporalChannels, kTemporalChannels),
                testing::ElementsAreArray(silent.shift));
  }
}

INSTANTIATE_TEST_SUITE_P(, TemporalBlockTest, testing::Values(None, Sse2, Avx), test::LevelName);

}  // namespace
}  // namespace quorvelex
