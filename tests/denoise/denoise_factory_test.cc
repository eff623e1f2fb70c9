/*
 * Checks by dynamic type which network class each mode gets, and that IsPersonalised agrees with
 * the choice.
 */
#include "denoise/denoise_factory.h"

#include <cstdint>
#include <memory>
#include <typeinfo>

#include <gtest/gtest.h>

#include "denoise/pse/pse_denoise_calculate_wrapper.h"
#include "denoise/quantize/denoise_calculate_quantize_auto.h"

namespace quorvelex::webrtc {
namespace {

// Every mode from 18 on, and far past the width of the mode mask, gets the default network.
TEST(DenoiseFactory, OnlyThePersonalisedModesGetThePersonalisedNetwork) {
  const auto type_of = [](DenoiseMode mode) -> const std::type_info& {
    const std::unique_ptr<IDenoiseCalculate> network = CreateDenoiseCalculate(mode);
    // Through a reference to the polymorphic interface, typeid names the class that was built. The
    // type_info outlives the network, which is destroyed on return.
    const IDenoiseCalculate& built = *network;
    return typeid(built);
  };
  for (const DenoiseMode mode : {6u, 7u, 9u, 13u, 15u, 16u}) {
    EXPECT_TRUE(IsPersonalised(mode)) << mode;
    EXPECT_EQ(type_of(mode), typeid(PSEDenoiseCalculateWrapper)) << mode;
  }
  // Shifting a 32-bit mask by its width or more is undefined, and x86 wraps the count, so mode 38
  // could pass for 6.
  for (DenoiseMode mode = 18; mode < 200; ++mode) {
    EXPECT_FALSE(IsPersonalised(mode)) << mode;
    EXPECT_EQ(type_of(mode), typeid(DenoiseCalculateQuantizeAuto)) << mode;
  }
  EXPECT_FALSE(IsPersonalised(UINT32_MAX));
  EXPECT_EQ(type_of(UINT32_MAX), typeid(DenoiseCalculateQuantizeAuto));
}

}  // namespace
}  // namespace quorvelex::webrtc
