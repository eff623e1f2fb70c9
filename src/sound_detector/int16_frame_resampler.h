#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/sinc_resampler.h"

namespace quorvelex {

// Resamples blocks of one channel of int16 samples to 16 kHz, at most 10 ms at a time. A block of
// 10 ms gives 160 samples, a shorter one as many as its share of that.
//
// The filter starts from silence: its first block, and the first after any change of block size,
// is preceded by one block of zeros. Allocates only when the block size changes.
class Int16FrameResampler final : SincResampler::Source {
 public:
  static constexpr int kMaxOutput = 160;

  // `input_per_10ms` is the input rate / 100.
  explicit Int16FrameResampler(int input_per_10ms);

  // `in` holds up to `input_per_10ms` samples. Returns the number written to `out`.
  int Resample(std::span<const int16_t> in, std::span<int16_t, kMaxOutput> out);

 private:
  void Read(std::span<float> destination) override;
  void Rebuild(int input_count);

  const int input_per_10ms_;
  int output_count_ = kMaxOutput;
  bool priming_ = true;
  std::span<const int16_t> pending_;
  std::unique_ptr<SincResampler> sinc_;
  std::array<float, kMaxOutput> floats_{};
};

}  // namespace quorvelex
