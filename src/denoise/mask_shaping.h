// How every denoise network ends its frame: from a predicted complex mask to output spectra.
//
// Streams 2 and 3 are the bands above stream 1, stream 2 with its bins in reverse order. They
// follow what the mask does to the top of stream 1.
#pragma once

#include <cstdint>

#include "denoise/denoise_calculate.h"

namespace quorvelex {

// The bins from here up, 7 to 8 kHz, are the top of stream 1.
inline constexpr int kFirstTopBin = 224;
inline constexpr int kTopBins = kSpectrumBins - kFirstTopBin;

// Both keep each bin's phase and turn its magnitude m into tanh(m). The second uses a rational
// function, which is close up to about m = 5 and then grows like m / 28.
void BoundMaskMagnitudeExactly(BinValues& mask_re, BinValues& mask_im);
void BoundMaskMagnitude(BinValues& mask_re, BinValues& mask_im);

// Gives the mask the curve, factor and clamp of `model_id`, in place. Records it in `output`, and
// multiplies stream 1 by it and the other streams by its mean over the top bins.
// Model 0 has its curve only on the spectra, not in the record.
void ShapeDenoiseGains(uint32_t model_id, const DenoiseCalcInput& input, DenoiseCalcOutput& output,
                       BinValues& mask_re, BinValues& mask_im);

// The mean magnitude of the recorded mask over `bins` bins from kFirstTopBin up.
float MeanTopMaskMagnitude(const DenoiseCalcOutput& output, int bins = kTopBins);

// After ShapeDenoiseGains: raises the gains by a fifth, caps them at 1 and at `limit`, in place,
// and rewrites stream 2 with them and stream 3 with their mean over the top bins.
void ApplyHighBandGains(const DenoiseCalcInput& input, DenoiseCalcOutput& output, BinValues& gains,
                        float limit);

// What caps the upper band's gains: `factor` times the recorded mask's mean magnitude over `bins`
// bins from kFirstTopBin up. The usual limit is the default.
struct HighBandLimit {
  float factor = 2.0f;
  int bins = kTopBins;
};

// The same with the limit that `limit` gives.
void ApplyHighBandGains(const DenoiseCalcInput& input, DenoiseCalcOutput& output, BinValues& gains,
                        HighBandLimit limit = {});

// Which of the two bounds a network's mask takes.
enum class MaskBound {
  kTanh,      // BoundMaskMagnitudeExactly
  kRational,  // BoundMaskMagnitude
};

// The start of a frame's tail: bounds the mask with `bound`, then ShapeDenoiseGains into `record`.
void BoundAndShapeMask(MaskBound bound, uint32_t model_id, const DenoiseCalcInput& input,
                       DenoiseCalcOutput& record, BinValues& mask_re, BinValues& mask_im);

// The end of a frame's tail: copies `record`, with no upper-band gains, to `output`. Then, where
// stream 2 is present, applies to it the gains that `predict(input, output)` returns, under
// `limit`.
template <class PredictGains>
void FinishDenoiseFrame(const DenoiseCalcInput& input, DenoiseCalcOutput& record,
                        DenoiseCalcOutput& output, HighBandLimit limit, PredictGains&& predict) {
  record.high_band_gains.fill(0.0f);
  output = record;
  if (!input.stream2_present) return;
  BinValues gains = predict(input, output);
  ApplyHighBandGains(input, output, gains, limit);
}

// For a skipped frame: copies the spectra unchanged, and records a mask of zeros.
void PassSpectraThrough(const DenoiseCalcInput& input, DenoiseCalcOutput& output);

}  // namespace quorvelex
