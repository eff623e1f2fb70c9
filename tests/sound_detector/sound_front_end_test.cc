/*
 * Tests the steps that turn PCM into the classifier's input: gathering blocks into hops, computing
 * the log mel bands of a hop, and keeping a sliding window of normalised rows. The fixture test
 * chains the last two, pushing each hop's bands straight into the window, which holds rows from
 * earlier pushes and so needs the hops in order. The assembler is tested apart, on a counting
 * signal.
 */
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/sound_detector.h"
#include "sound_detector/hop_assembler.h"
#include "sound_detector/normalised_window.h"
#include "sound_detector/sound_log_mel.h"
#include "support/allocations.h"

namespace quorvelex {
namespace {

using testing::ElementsAreArray;
using testing::Pointwise;

// Samples become floats without scaling, so they keep the int16 range. A tail shorter than a hop
// is dropped.
std::vector<std::vector<float>> FixtureHops() {
  const std::span<const int16_t> pcm = fixtures::kSoundDetector.Find<int16_t>("pcm");
  std::vector<std::vector<float>> hops;
  for (size_t start = 0; start + kFrameSamples <= pcm.size(); start += kFrameSamples) {
    hops.emplace_back(pcm.begin() + start, pcm.begin() + start + kFrameSamples);
  }
  return hops;
}

TEST(SoundFrontEndTest, ReproducesTheFixtureFramesAndWindow) {
  // Single against double precision: the quietest bands are some 60 dB below the loudest, where
  // the transform's rounding is a thousandth of their energy.
  constexpr float kLogTolerance = 2e-3f;
  const std::span<const float> expected_frames = fixtures::kSoundDetector.Find<float>("log_mel");
  const std::span<const float> expected_rows = fixtures::kSoundDetector.Find<float>("windows");
  SoundLogMel log_mel;
  NormalisedWindow window;
  int frame = 0;
  for (const std::vector<float>& hop : FixtureHops()) {
    const SoundLogMel::Frame* bands = nullptr;
    EXPECT_EQ(0, test::CountAllocations([&] {
                // Update returns a reference, kept as a pointer to carry it out of the lambda; it
                // is read before the next Update.
                bands = &log_mel.Update(std::span<const float, kFrameSamples>(hop));
                window.Push(*bands);
              }));
    const auto expected = expected_frames.subspan(frame * SoundLogMel::kBands, SoundLogMel::kBands);
    ASSERT_THAT(*bands, Pointwise(testing::FloatNear(kLogTolerance), expected)) << frame;
    ++frame;
    // The counter has already moved on, so the window must turn full on exactly the push numbered
    // kFrames and stay full.
    EXPECT_EQ(window.full(), frame >= NormalisedWindow::kFrames);
  }
  // Every row of the window was normalised once, when it came.
  const auto newest = expected_rows.last(window.rows().size());
  // Only the final window is compared, with as many values from the end of the fixture.
  EXPECT_THAT(window.rows(), Pointwise(testing::FloatNear(kLogTolerance), newest));
}

// The logarithm of zero energy would be minus infinity; instead each band comes out as
// ln(1.192e-7), about -15.94.
TEST(SoundFrontEndTest, LogMelOfSilenceIsTheFloor) {
  SoundLogMel log_mel;
  const std::vector<float> silence(kFrameSamples, 0.0f);
  EXPECT_THAT(log_mel.Update(std::span<const float, kFrameSamples>(silence)),
              testing::Each(testing::FloatEq(std::log(1.192e-7f))));
}

TEST(HopAssemblerTest, GathersShortBlocksIntoWholeHops) {
  HopAssembler hops;
  std::vector<float> counting(1000);
  // Each sample equals its own index, so a lost, repeated or reordered one shows up in the
  // gathered hops.
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<float>(i);
  std::vector<bool> ready;
  std::vector<float> gathered;
  size_t next = 0;
  // Hops of 160 complete at 80 + 80, at five times 32, at 160 alone and at 79 + 81. The blocks add
  // up to 640 samples, and none straddles two hops.
  for (const int block : {80, 80, 32, 32, 32, 32, 32, 160, 79, 81}) {
    ready.push_back(hops.Append({counting.data() + next, static_cast<size_t>(block)}));
    next += block;
    // The hop is copied out before the next Append.
    if (ready.back()) gathered.insert(gathered.end(), hops.hop().begin(), hops.hop().end());
  }
  EXPECT_THAT(ready,
              ElementsAreArray({false, true, false, false, false, false, true, true, false, true}));
  EXPECT_THAT(gathered, ElementsAreArray(counting.begin(), counting.begin() + 4 * kFrameSamples));
}

}  // namespace
}  // namespace quorvelex
