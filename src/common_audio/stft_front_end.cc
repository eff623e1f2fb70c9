/*
 * Turns 16-bit frames into windowed 512-point spectra and back by overlap-add. Analysis slides a
 * frame into its stream's history, then windows and transforms that history. Synthesis inverts the
 * spectrum in the caller's buffer, cuts the windowed result into frame-long segments and adds them
 * to segments kept back from earlier calls. The constructor fills the tables and windows, which
 * later calls just read, while each stream's history and delays change with every frame, so frames
 * must come in order.
 */
#include "common_audio/stft_front_end.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common_audio/split_radix_fft.h"
#include "kernels/simd/sse2.h"

namespace quorvelex {
namespace {

using simd::Sse2;

constexpr int kSize = StftFrontEnd::kFftSize;
constexpr int kHistory = kSize - kFrameSamples;
// The low-latency pair multiplies to a Hann window over the last two frames.
constexpr int kLowLatencyStart = kSize - 2 * kFrameSamples;

float Hann(int i, int period) {
  return static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / period));
}

// Saturates, and truncates toward zero. NaN passes the clamp and converts to INT32_MIN, whose low
// 16 bits are 0.
void ToSamples(const float* values, AudioFrame& samples) {
  for (int i = 0; i < kFrameSamples; i += Sse2::kWidth) {
    const Sse2::Float scaled = Sse2::Load(values + i) * 32767.0f;
    const Sse2::Float clamped =
        Sse2::Min(Sse2::Splat(32767.0f), Sse2::Max(Sse2::Splat(-32768.0f), scaled));
    // 0.5 scales to 16383.5 and is stored as 16383, and -0.5 as -16383.
    Sse2::StoreInt16(&samples[i], Sse2::Truncate(clamped));
  }
}

}  // namespace

StftFrontEnd::StftFrontEnd() {
  InitRealFft(kSize, tables_);

  Segment overlap_power{};
  for (int i = 0; i < kSize; ++i) {
    hann_analysis_[i] = Hann(i, kSize);
    // Window places a whole number of frames apart meet in the overlap-add. With 160-sample
    // frames, places 0 to 31 collect four squares and the rest three. Dividing by this total makes
    // the products of the two windows add up to 1, so the total must be complete before the next
    // loop.
    overlap_power[i % kFrameSamples] += hann_analysis_[i] * hann_analysis_[i];
  }
  for (int i = 0; i < kSize; ++i) {
    hann_synthesis_[i] = hann_analysis_[i] / overlap_power[i % kFrameSamples];

    const float product = Hann(i - kLowLatencyStart, 2 * kFrameSamples + 1);
    // In the last frame (i from 352) both windows are the square root of the product. Before that,
    // analysis rises more slowly and synthesis makes up the difference. Analysis is 0 at i = 0,
    // but synthesis is set to 0 below i = 192 and so does not divide by it.
    low_latency_analysis_[i] = std::sqrt(i < kHistory ? Hann(i, 2 * kHistory + 1) : product);
    low_latency_synthesis_[i] = i < kLowLatencyStart ? 0.0f : product / low_latency_analysis_[i];
  }
}

void StftFrontEnd::Init() { streams_.fill({}); }

void StftFrontEnd::AnalyzeHann(Samples samples, SplitSpectrum& spectrum, int stream) {
  AnalyzeWith(hann_analysis_, samples, spectrum, stream);
}

void StftFrontEnd::AnalyzeLowLatency(Samples samples, SplitSpectrum& spectrum, int stream) {
  AnalyzeWith(low_latency_analysis_, samples, spectrum, stream);
}

void StftFrontEnd::Analyze(Samples samples, SplitSpectrum& spectrum, int stream, bool low_latency) {
  AnalyzeWith(low_latency ? low_latency_analysis_ : hann_analysis_, samples, spectrum, stream);
}

const AudioFrame& StftFrontEnd::SynthesizeHann(float* buffer, int stream) {
  InverseWith(hann_synthesis_, buffer);
  // 512 points are 3.2 frames. The zeros complete the fourth segment, which would otherwise start
  // with the leftover pair of bin 256.
  std::fill(buffer + kSize, buffer + kHannSynthesisFloats, 0.0f);
  return OverlapAdd(buffer, kOverlaps, buffer, stream);
}

const AudioFrame& StftFrontEnd::SynthesizeLowLatency(float* buffer, int stream) {
  InverseWith(low_latency_synthesis_, buffer);
  return OverlapAdd(buffer + kLowLatencyStart, 2, buffer, stream);
}

const AudioFrame& StftFrontEnd::Synthesize(float* buffer, int stream, bool low_latency) {
  return low_latency ? SynthesizeLowLatency(buffer, stream) : SynthesizeHann(buffer, stream);
}

void StftFrontEnd::AnalyzeWith(const Window& window, Samples samples, SplitSpectrum& spectrum,
                               int stream) {
  Window& input = Stream(stream).input;
  // Source and destination overlap, which std::copy allows because the destination starts first.
  std::copy(input.begin() + kFrameSamples, input.end(), input.begin());
  std::copy(samples.begin(), samples.end(), input.begin() + kHistory);

  alignas(16) Window packed;
  for (int i = 0; i < kSize; ++i) packed[i] = input[i] * (1.0f / 32768) * window[i];
  SplitRadixRdftForward(packed, tables_);

  float* re = spectrum.data();
  float* im = re + kSpectrumBins;
  for (int k = 0; k < kSize / 2; ++k) {
    re[k] = packed[2 * k];
    im[k] = -packed[2 * k + 1];
  }
  re[kSize / 2] = packed[1];
  // The packing keeps bin 256's real part in packed[1], so the loop has left its negative in
  // im[0]. This line must follow the loop.
  im[0] = im[kSize / 2] = 0.0f;
}

void StftFrontEnd::InverseWith(const Window& window, float* buffer) const {
  for (int i = 0; i < kSize; i += Sse2::kWidth) {
    Sse2::Store(buffer + i, Sse2::Load(buffer + i) * _mm_setr_ps(1.0f, -1.0f, 1.0f, -1.0f));
  }
  // Bin 0 has no use for an imaginary part, so the packing puts bin 256's real part there.
  buffer[1] = buffer[kSize];
  RealFftTransform(kSize, kFftInverse, buffer, tables_);
  for (int i = 0; i < kSize; ++i) buffer[i] = window[i] * buffer[i] * (2.0f / kSize);
}

const AudioFrame& StftFrontEnd::OverlapAdd(const float* segments, int count, float* sum,
                                           int stream) {
  StftStream& state = Stream(stream);
  Segment total;
  std::copy_n(segments, kFrameSamples, total.begin());
  for (int m = 1; m < count; ++m) {
    // Segment m lies m frames after segment 0, so it waits m calls: output t adds segment 0 of
    // frame t, segment 1 of frame t - 1, and so on.
    const Segment& delayed = state.overlaps[m].Exchange(segments + m * kFrameSamples, m);
    for (int i = 0; i < kFrameSamples; ++i) total[i] += delayed[i];
  }
  // `sum` may be where `segments` starts, so it is written after the last segment has been read.
  std::copy(total.begin(), total.end(), sum);
  ToSamples(sum, state.output);
  return state.output;
}

// A ring of delay + 1 places: stores the segment, steps on and returns the one stored `delay`
// calls ago, or zeros at first. With a delay of 2, the third call writes place 2 and returns place
// 0. The next call overwrites the returned place, and the delay must stay the same for one object.
const StftFrontEnd::Segment& StftFrontEnd::SegmentDelay::Exchange(const float* segment, int delay) {
  std::copy_n(segment, kFrameSamples, segments_[next_].begin());
  next_ = next_ == delay ? 0 : next_ + 1;
  return segments_[next_];
}

}  // namespace quorvelex
