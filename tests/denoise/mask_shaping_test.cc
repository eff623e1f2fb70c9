/*
 * Checks how a complex mask turns into gains on three spectra, and how a mask's magnitude is
 * bounded. Shape fills a mask and runs the shaping on random input; ExpectGain then compares an
 * output bin with the input bin times the expected gain. Both work on one shared output record, so
 * Shape has to run before any expectation.
 */
#include "denoise/mask_shaping.h"

#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "support/signals.h"

namespace quorvelex {
namespace {

using Bin = std::complex<float>;

class MaskShapingTest : public testing::Test {
 protected:
  // The mask is `top` in the top bins and `rest` below them.
  void Shape(uint32_t model_id, Bin rest, Bin top) {
    BinValues re;
    BinValues im;
    for (int k = 0; k < kSpectrumBins; ++k) {
      re[k] = (k < 224 ? rest : top).real();
      im[k] = (k < 224 ? rest : top).imag();
    }
    ShapeDenoiseGains(model_id, input_, output_, re, im);
  }

  void ExpectGain(int stream, int k, Bin gain) {
    const float* in = std::array{input_.spectrum1, input_.spectrum2, input_.spectrum3}[stream - 1];
    const float* out =
        std::array{output_.spectrum1, output_.spectrum2, output_.spectrum3}[stream - 1];
    // Input spectra hold 257 real parts and then 257 imaginary parts, while output spectra
    // interleave the two.
    const Bin actual(out[2 * k], out[2 * k + 1]);
    EXPECT_LT(std::abs(actual - gain * Bin(in[k], in[kSpectrumBins + k])), 1e-5f)
        << "stream " << stream << ", bin " << k;
    // Bin 1 reappears conjugated at floats 1022 and 1023. Bins 0 and 256 are their own mirrors and
    // have no second copy.
    if (k > 0 && k < 256) {
      EXPECT_EQ(Bin(out[1024 - 2 * k], out[1025 - 2 * k]), std::conj(actual));
    }
  }

  const std::vector<float> spectra_ = test::RandomFloats(3 * 514, 1);
  // These pointers go into spectra_, so it must be declared first; output_ depends on owned_ in
  // the same way.
  const DenoiseCalcInput input_ = {&spectra_[0], &spectra_[514], &spectra_[1028], 1, 1};
  OwnedDenoiseOutput owned_;
  DenoiseCalcOutput& output_ = owned_.record();
};

TEST_F(MaskShapingTest, EachModelHasItsCurveAndFactor) {
  const struct {
    uint32_t model_id;
    // The reported mask and the applied gain can differ: model 0 reports 0.2 + 0.1i unchanged but
    // applies 0.117557 as its real part. In model 3 only the real part stops at 1, so 0.9 + 0.9i
    // gives 1 + 1.08i.
    Bin mask, reported, applied;
  } cases[] = {{0, {0.2f, 0.1f}, {0.2f, 0.1f}, {0.117557f, 0.1f}},
               {0, {-0.5f, 0}, {-0.5f, 0}, {-0.450484f, 0}},
               {1, {0.5f, 0.5f}, {0.75f, 0.75f}, {0.75f, 0.75f}},
               {2, {0.5f, 0}, {0.226995f, 0}, {0.226995f, 0}},
               {2, {0.8f, 0}, {0.656921f, 0}, {0.656921f, 0}},
               {3, {0.9f, 0.9f}, {1, 1.08f}, {1, 1.08f}},
               {4, {-0.9f, 0}, {-1, 0}, {-1, 0}},
               {6, {0.2f, 0}, {0.117557f, 0}, {0.117557f, 0}},
               {17, {0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, -0.5f}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model_id);
    Shape(c.model_id, c.mask, c.mask);
    EXPECT_LT(std::abs(Bin(output_.mask_re[7], output_.mask_im[7]) - c.reported), 1e-5f);
    for (const int stream : {1, 2, 3}) {
      for (const int k : {0, 1, 255, 256}) ExpectGain(stream, k, c.applied);
    }
  }
}

TEST_F(MaskShapingTest, UpperStreamsFollowTheTopBinsExceptInModel8) {
  Shape(5, 1.0f, {0.5f, 0.25f});
  ExpectGain(1, 223, 1.0f);
  ExpectGain(2, 3, {0.5f, 0.25f});
  Shape(8, 1.0f, 1.0f);
  ExpectGain(3, 3, 0.0f);
}

TEST_F(MaskShapingTest, HighBandGainsAreRaisedCappedAndReversed) {
  for (const auto& [top, cap] : {std::pair{Bin(0.12f, 0.16f), 0.4f}, {Bin(0.9f), 1.0f}}) {
    // The mask must be shaped first because the cap follows its top bins: 0.12 + 0.16i has
    // magnitude 0.2 and caps at 0.4, while 0.9 caps at 1.
    Shape(5, 0.0f, top);
    BinValues gains;
    gains.fill(0.25f);
    // Raised, this gain reaches either cap, and the reversal puts it on bin 256 of stream 2.
    gains[0] = 0.95f;
    ApplyHighBandGains(input_, output_, gains);
    ExpectGain(2, 256, cap);
    ExpectGain(2, 1, 0.3f);
    ExpectGain(3, 256, 0.3f);
    EXPECT_NEAR(output_.high_band_gains[0], cap, 1e-5f);
  }
}

TEST(MaskBound, KeepsThePhaseAndOnlyTheExactFormStaysBelowOne) {
  // The magnitudes are 0, 1 and 280. The last comes out near 1 in the exact form but near 10 in
  // the other, hence real parts of 0.6 and 6.
  BinValues re = {0.0f, 0.6f, 168.0f};
  BinValues im = {0.0f, -0.8f, 224.0f};
  BinValues exact_re = re;
  BinValues exact_im = im;
  BoundMaskMagnitude(re, im);
  BoundMaskMagnitudeExactly(exact_re, exact_im);
  EXPECT_EQ(re[0], 0.0f);
  EXPECT_EQ(exact_re[0], 0.0f);
  EXPECT_NEAR(im[1], -0.8f * std::tanh(1.0f), 1e-6f);
  EXPECT_NEAR(exact_im[1], im[1], 1e-6f);
  EXPECT_NEAR(exact_re[2], 0.6f, 1e-6f);
  EXPECT_NEAR(re[2], 6.0f, 0.05f);
}

}  // namespace
}  // namespace quorvelex
