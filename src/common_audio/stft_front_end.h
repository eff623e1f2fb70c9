#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common_audio/real_fft.h"
#include "quorvelex/audio_format.h"

namespace quorvelex {

using AudioFrame = std::array<int16_t, kFrameSamples>;

// 257 real parts, then 257 imaginary parts, in the usual sign. Full scale is 1.
using SplitSpectrum = std::array<float, 2 * kSpectrumBins>;

// Takes frames of up to three independent streams to spectra and back: 512 points, a hop of one
// frame. Streams are numbered 1 to 3; any other number means 1. Serves one thread at a time.
//
// A spectrum that comes back unchanged gives the input times 32767 / 32768: 352 samples late
// through the Hann pair, and 160 samples late, to within about 0.5%, through the low-latency pair.
class StftFrontEnd {
 public:
  static constexpr int kFftSize = 512;
  static constexpr int kStreams = 3;
  // What a synthesis needs of its buffer, which holds bins 0 to 256 as (real, imaginary) pairs.
  static constexpr int kHannSynthesisFloats = 4 * kFrameSamples;
  static constexpr int kLowLatencySynthesisFloats = 2 * kSpectrumBins;

  using Samples = std::span<const int16_t, kFrameSamples>;

  StftFrontEnd();

  // Forgets every stream's past.
  void Init();

  void AnalyzeHann(Samples samples, SplitSpectrum& spectrum, int stream);
  void AnalyzeLowLatency(Samples samples, SplitSpectrum& spectrum, int stream);
  void Analyze(Samples samples, SplitSpectrum& spectrum, int stream, bool low_latency);

  // `buffer` is overwritten, and starts with the frame as floats afterwards. The result is valid
  // until the stream's next synthesis.
  const AudioFrame& SynthesizeHann(float* buffer, int stream);
  const AudioFrame& SynthesizeLowLatency(float* buffer, int stream);
  const AudioFrame& Synthesize(float* buffer, int stream, bool low_latency);

 private:
  using Window = std::array<float, kFftSize>;
  using Segment = std::array<float, kFrameSamples>;
  static constexpr int kOverlaps = kHannSynthesisFloats / kFrameSamples;

  // Hands back each segment a fixed number of calls later.
  class SegmentDelay {
   public:
    const Segment& Exchange(const float* segment, int delay);

   private:
    std::array<Segment, kOverlaps> segments_{};
    int next_ = 0;
  };

  struct StftStream {
    Window input{};  // the latest samples, oldest first
    std::array<SegmentDelay, kOverlaps> overlaps;
    AudioFrame output{};
  };

  StftStream& Stream(int stream) { return streams_[stream == 2 || stream == 3 ? stream - 1 : 0]; }
  void AnalyzeWith(const Window& window, Samples samples, SplitSpectrum& spectrum, int stream);
  void InverseWith(const Window& window, float* buffer) const;
  const AudioFrame& OverlapAdd(const float* segments, int count, float* sum, int stream);

  RealFftTables tables_;
  Window hann_analysis_;
  Window hann_synthesis_;
  Window low_latency_analysis_;
  Window low_latency_synthesis_;
  std::array<StftStream, kStreams> streams_;
};

}  // namespace quorvelex
