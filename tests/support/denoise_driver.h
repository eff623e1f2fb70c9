// Plays the host of a denoise module.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include <gtest/gtest.h>

#include "quorvelex/denoise.h"
#include "support/wait.h"

namespace quorvelex::test {

// One frame's buffers, which serve for both input and output.
class DenoiseBuffers {
 public:
  using Frame = std::array<int16_t, kFrameSamples>;

  explicit DenoiseBuffers(int streams = 1)
      : in{Stream(0, streams), Stream(1, streams), Stream(2, streams), kFrameSamples},
        out{.samples1 = Stream(0, streams),
            .samples2 = Stream(1, streams),
            .samples3 = Stream(2, streams),
            .mask_re = mask_re.data(),
            .mask_im = mask_im.data()} {}
  DenoiseBuffers(const DenoiseBuffers&) = delete;

  void Load(std::span<const int16_t> signal, int frame, int stream = 0) {
    std::copy_n(&signal[frame * kFrameSamples], kFrameSamples, samples[stream].begin());
  }

  // Pushes a frame and pulls it back, however long the module takes.
  void Exchange(IDenoiseProcessing& module) {
    module.PushFrame(&in);
    ASSERT_TRUE(Eventually([&] { return module.AvailableSamples() >= kFrameSamples; }));
    module.PullFrame(&out, kFrameSamples);
  }

  // Takes a module that was just initialised through its switch-in, on silence.
  void SwitchIn(IDenoiseProcessing& module) {
    samples = {};
    for (int i = 0; i < 16; ++i) Exchange(module);
  }

  std::array<Frame, 3> samples{};
  std::array<float, kSpectrumBins> mask_re{};
  std::array<float, kSpectrumBins> mask_im{};
  DenoiseFrameIn in;
  DenoiseFrameOut out;

 private:
  int16_t* Stream(int index, int streams) {
    return index < streams ? samples[index].data() : nullptr;
  }
};

}  // namespace quorvelex::test
