/*
 * Drives the spectral U-Net module as a host would, first through bare slot numbers and then
 * through the interface, and pins down how Init, Process, Release and IsReady depend on each
 * other. Tests fill a Buffers with synthetic spectra and hand its pointers over in a
 * SpectralUnetIo. Outputs start at sentinel values, so a refused call can be shown to have written
 * nothing. Process answers -1 until an Init has succeeded, and again after Release.
 */
#include "quorvelex/spectral_unet.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/loaded_plugin.h"

namespace quorvelex {
namespace {

using test::CallSlot;
using test::SlotOf;
using testing::Each;

// With 8-byte pointers, two spectra fill bytes 0 to 15, so the third starts at 16 and done, the
// sixth pointer, at 5 * 8 = 40. A field inserted ahead of these stops the build.
static_assert(offsetof(SpectralUnetIo, spectrum2) == 16);
static_assert(offsetof(SpectralUnetIo, masked_out) == 24);
static_assert(offsetof(SpectralUnetIo, aux_out) == 32);
static_assert(offsetof(SpectralUnetIo, done) == 40);

constexpr int kBins = kSpectralUnetBins;

struct Buffers {
  Buffers() {
    for (int k = 0; k < 3; ++k) {
      for (int b = 0; b < kBins; ++b) {
        // Amplitude and phase both depend on k, so the three spectra differ and a mix-up between
        // them would show.
        spectra[k][b] = std::sin(0.1f * b + k) * (k + 1);
        spectra[k][kBins + b] = std::cos(0.3f * b - k);
      }
    }
  }
  // The struct only borrows: its pointers lead into this object, which must outlive it.
  SpectralUnetIo Io() {
    return {spectra[0].data(), spectra[1].data(), spectra[2].data(),
            masked.data(),     aux.data(),        &done};
  }

  std::array<std::array<float, 2 * kBins>, 3> spectra{};
  // A successful frame sets aux to 0 and done to 1, so -1 and 7 can only be left over from before
  // the call.
  std::vector<float> masked = std::vector<float>(2 * kBins, -1.0f);
  std::vector<float> aux = std::vector<float>(kBins, -1.0f);
  uint32_t done = 7;
};

TEST(SpectralUnetPlugin, SlotsAreWhereHostsCallThem) {
  EXPECT_EQ(SlotOf(&ISpectralUnet::Init), 0);
  EXPECT_EQ(SlotOf(&ISpectralUnet::Release), 1);
  EXPECT_EQ(SlotOf(&ISpectralUnet::Process), 2);
  EXPECT_EQ(SlotOf(&ISpectralUnet::Reserved), 3);
  EXPECT_EQ(SlotOf(&ISpectralUnet::IsReady), 4);

  auto module = test::CreateModule<ISpectralUnet>(ModuleKind::SpectralUnet);
  ASSERT_TRUE(module);
  EXPECT_EQ(CallSlot<int32_t>(module.get(), 3), 0);
  uint32_t mode = 9;
  // The level pointer is null: Init accepts that and still reports the mode.
  EXPECT_TRUE(CallSlot<bool>(module.get(), 0, uint32_t{3}, &mode, static_cast<uint32_t*>(nullptr)));
  EXPECT_EQ(mode, 3u);
  Buffers buffers;
  const SpectralUnetIo io = buffers.Io();
  EXPECT_EQ(CallSlot<int32_t>(module.get(), 2, &io), 0);
  EXPECT_TRUE(CallSlot<bool>(module.get(), 4));
}

TEST(SpectralUnetPlugin, RefusesFramesWithoutANetworkOrAPointer) {
  auto module = test::CreateModule<ISpectralUnet>(ModuleKind::SpectralUnet);
  Buffers buffers;
  SpectralUnetIo io = buffers.Io();
  EXPECT_EQ(module->Process(&io), -1);
  EXPECT_EQ(module->Process(nullptr), -1);

  uint32_t mode = 9;
  uint32_t level = 9;
  // The accepted modes are 0, 1 and 3, so this tries the gap, the first value past the end and the
  // largest. A refusal leaves both outputs at 9.
  for (const uint32_t refused : {2u, 4u, 0xffffffffu}) {
    EXPECT_FALSE(module->Init(refused, &mode, &level));
    EXPECT_EQ(mode, 9u);
    EXPECT_EQ(level, 9u);
    EXPECT_EQ(module->Process(&io), -1);
    EXPECT_FALSE(module->IsReady());
  }

  // From here a network is loaded, so each -1 below comes from the one pointer that is missing.
  ASSERT_TRUE(module->Init(1, nullptr, nullptr));
  for (auto field : {&SpectralUnetIo::masked_out, &SpectralUnetIo::aux_out}) {
    SpectralUnetIo missing = io;
    missing.*field = nullptr;
    EXPECT_EQ(module->Process(&missing), -1);
  }
  for (auto field :
       {&SpectralUnetIo::spectrum0, &SpectralUnetIo::spectrum1, &SpectralUnetIo::spectrum2}) {
    SpectralUnetIo missing = io;
    missing.*field = nullptr;
    EXPECT_EQ(module->Process(&missing), -1);
  }
  SpectralUnetIo no_done = io;
  no_done.done = nullptr;
  EXPECT_EQ(module->Process(&no_done), -1);
  EXPECT_EQ(buffers.done, 7u);
  EXPECT_THAT(buffers.aux, Each(-1.0f));
  // A successful Init is not enough to be ready: a frame must have been processed.
  EXPECT_FALSE(module->IsReady());
}

TEST(SpectralUnetPlugin, RunsEachModeAndKeepsReadyUntilTheNextInit) {
  auto module = test::CreateModule<ISpectralUnet>(ModuleKind::SpectralUnet);
  // Mode 0 comes round again to show that a module can return to an earlier mode without a
  // Release.
  for (const uint32_t mode : {0u, 1u, 3u, 0u}) {
    SCOPED_TRACE(mode);
    uint32_t mode_out = 9;
    uint32_t level_out = 0;
    ASSERT_TRUE(module->Init(mode, &mode_out, &level_out));
    EXPECT_EQ(mode_out, mode);
    EXPECT_NE(level_out, 0u);
    // From the second pass on, this shows that Init clears the readiness left by the previous
    // mode's frames.
    EXPECT_FALSE(module->IsReady());
    Buffers buffers;
    const SpectralUnetIo io = buffers.Io();
    for (int frame = 0; frame < 3; ++frame) {
      buffers.done = 0;
      ASSERT_EQ(module->Process(&io), 0);
      EXPECT_EQ(buffers.done, 1u);
      EXPECT_THAT(buffers.aux, Each(0.0f));
    }
    // Spectrum 1 comes back about as it went in.
    for (int b = 1; b < kBins - 1; b += 16) {
      // The layouts differ: bin b is read at 2 * b in the output but at b in the input.
      EXPECT_NEAR(buffers.masked[2 * b], buffers.spectra[1][b], 0.5f) << b;
    }
    EXPECT_TRUE(module->IsReady());
  }
  EXPECT_TRUE(module->Release());
  // Release drops the network but not the ready flag, so IsReady does not tell whether Process
  // will work.
  EXPECT_TRUE(module->IsReady());
  Buffers buffers;
  const SpectralUnetIo io = buffers.Io();
  EXPECT_EQ(module->Process(&io), -1);
  ASSERT_TRUE(module->Init(3, nullptr, nullptr));
  EXPECT_EQ(module->Process(&io), 0);
}

}  // namespace
}  // namespace quorvelex
