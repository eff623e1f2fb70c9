/*
 * Computes noise suppression gains for one frame of the first spectrum: log magnitudes are
 * resampled to features, pass three temporal convolutions, a dense layer and two GRU cells, and
 * become band gains that are resampled to bins for ShapeDenoiseGains. Init must choose the kernel
 * table first; before that, after Release or without a first spectrum, Process takes PassThrough.
 * Histories and GRU states stay in the object between calls, so the frames of a stream must come
 * in order, and ClearState prepares for a new one.
 */
#include "light_zero_pai/denoise_calculate_light_zero_pai.h"

#include <cmath>

#include "denoise/mask_shaping.h"
#include "kernels/layers/activations.h"
#include "kernels/light_zero_pai/scalar_layers.h"
#include "models/light_zero_pai_denoise.h"

namespace quorvelex::webrtc {
namespace {

using light_zero_pai::BindTemporalConv;
using light_zero_pai::LinearResampler;
using light_zero_pai::TemporalConvWeights;

struct Weights {
  std::array<TemporalConvWeights, 3> convs;
  DenseWeights dense;
  const float* dense_slopes;
  GruWeights gru1;
  GruWeights gru2;
  DenseWeights output;
};

// The widths chain as 64, 40, 64, 80, 64, 80, 80, bands: changing one means changing the next
// layer and the sizes used in Process.
constexpr Weights Bind(const WeightScope& set) {
  return {
      .convs = {BindTemporalConv(set / "conv1", 64, 40), BindTemporalConv(set / "conv2", 40, 64),
                BindTemporalConv(set / "conv3", 64, 80)},
      .dense = BindDense(set / "dense", 80, 64),
      .dense_slopes = (set / "dense_prelu").Floats("weight", 64),
      .gru1 = BindGru(set / "gru1", 64, 80),
      .gru2 = BindGru(set / "gru2", 80, 80),
      .output = BindDense(set / "output", 80, DenoiseCalculateLightZeroPAI::kBands)};
}

// Being constexpr, this turns an array with a missing name or a wrong size into a build error.
constexpr Weights kWeights = Bind(WeightScope(models::kLightZeroPaiDenoise));

using Network = DenoiseCalculateLightZeroPAI;

const LinearResampler<kSpectrumBins, Network::kFeatures>& ToFeatures() {
  static const LinearResampler<kSpectrumBins, Network::kFeatures> resampler;
  return resampler;
}

const LinearResampler<Network::kBands, kSpectrumBins>& ToBins() {
  static const LinearResampler<Network::kBands, kSpectrumBins> resampler;
  return resampler;
}

// Keeps a magnitude of 0 away from the root's infinite slope.
constexpr float kMagnitudeFloor = 1e-8f;

}  // namespace

int32_t DenoiseCalculateLightZeroPAI::Init(CpuFeatureLevel level,
                                           const float* /*speaker_embedding*/) {
  kernels_ = &InstallLightZeroPaiKernels(level);
  // The results are dropped: these calls build the shared resamplers now, so that the first
  // Process does not have to.
  ToFeatures();
  ToBins();
  ClearState();
  return 0;
}

// Histories and states keep their contents here; the next Init clears them.
bool DenoiseCalculateLightZeroPAI::Release() {
  kernels_ = nullptr;
  return true;
}

void DenoiseCalculateLightZeroPAI::ClearState() {
  history1_.fill(0.0f);
  history2_.fill(0.0f);
  history3_.fill(0.0f);
  state1_.fill(0.0f);
  state2_.fill(0.0f);
}

void DenoiseCalculateLightZeroPAI::Process(const DenoiseCalcInput& raw_input,
                                           DenoiseCalcOutput& output) {
  // A stream that is marked present without a spectrum is taken as absent.
  DenoiseCalcInput input = raw_input;
  input.stream2_present = input.stream2_present && input.spectrum2;
  input.stream3_present = input.stream3_present && input.spectrum3;
  // This path leaves histories and states untouched, so the next full frame continues from the
  // last one processed.
  if (!kernels_ || !input.spectrum1) {
    PassThrough(input, output);
    return;
  }
  const LightZeroPaiKernelTable& kernels = *kernels_;
  const float* re = input.spectrum1;
  const float* im = input.spectrum1 + kSpectrumBins;
  BinValues magnitude;
  for (int k = 0; k < kSpectrumBins; ++k) {
    // The floor sits inside the root: a silent bin gives about 1e-4, while 3 + 4i gives log1p(5),
    // about 1.79.
    magnitude[k] = std::log1p(std::sqrt(re[k] * re[k] + im[k] * im[k] + kMagnitudeFloor));
  }
  alignas(32) std::array<float, kFeatures> features;
  ToFeatures()(magnitude.data(), features.data());

  alignas(32) std::array<float, kConvWidths[0]> conv1;
  alignas(32) std::array<float, kConvWidths[1]> conv2;
  alignas(32) std::array<float, kConvWidths[2]> conv3;
  kernels.TemporalConvRmsNormPrelu(features.data(), history1_.data(), kWeights.convs[0],
                                   conv1.data());
  kernels.TemporalConvRmsNormPrelu(conv1.data(), history2_.data(), kWeights.convs[1], conv2.data());
  kernels.TemporalConvRmsNormPrelu(conv2.data(), history3_.data(), kWeights.convs[2], conv3.data());

  alignas(32) std::array<float, kFeatures> dense;
  kernels.Dense(kWeights.dense, conv3.data(), kUnits, kFeatures, dense.data());
  kernels.Prelu(dense.data(), kFeatures, kWeights.dense_slopes, kFeatures);
  kernels.GruCell(dense.data(), state1_.data(), kWeights.gru1);
  // GruCell updates its state in place, so this cell reads the first one's state for the current
  // frame and must run after it.
  kernels.GruCell(state1_.data(), state2_.data(), kWeights.gru2);

  std::array<float, kBands> bands;
  kernels.Dense(kWeights.output, state2_.data(), kUnits, kBands, bands.data());
  for (float& band : bands) band = StableSigmoid(band);

  BinValues mask_re;
  BinValues mask_im{};
  ToBins()(bands.data(), mask_re.data());
  DenoiseCalcOutput& record = output_.record();
  // Has to come before the fills below, which clear whatever it wrote to those three fields.
  ShapeDenoiseGains(kModelId, input, record, mask_re, mask_im);
  // The gains are for measuring what the network removes, not for a host to apply again.
  record.mask_re.fill(0.0f);
  record.mask_im.fill(0.0f);
  record.high_band_gains.fill(0.0f);
  output = record;
}

// Expects present flags that Process has already corrected. Without a first spectrum the other two
// streams are reported absent, even if they have spectra.
void DenoiseCalculateLightZeroPAI::PassThrough(const DenoiseCalcInput& input,
                                               DenoiseCalcOutput& output) {
  DenoiseCalcOutput& record = output_.record();
  record.high_band_gains.fill(0.0f);
  if (input.spectrum1) {
    PassSpectraThrough(input, record);
  } else {
    record.stream2_present = record.stream3_present = 0;
    record.mask_re.fill(0.0f);
    record.mask_im.fill(0.0f);
  }
  output = record;
}

}  // namespace quorvelex::webrtc
