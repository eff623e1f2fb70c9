#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace quorvelex {

// Converts a stream of floats between two rates with a windowed-sinc filter. It pulls its input
// from a source, always in blocks of the size it was made for. Allocates only when it is made.
class SincResampler {
 public:
  class Source {
   public:
    // Must fill `destination`, which holds the requested block.
    virtual void Read(std::span<float> destination) = 0;

   protected:
    ~Source() = default;
  };

  // `inputs_per_output` is the input rate over the output rate. `source` must outlive this.
  SincResampler(double inputs_per_output, size_t request_frames, Source& source);
  ~SincResampler();
  SincResampler(const SincResampler&) = delete;
  SincResampler& operator=(const SincResampler&) = delete;

  // Fills `destination`, reading from the source as often as that takes.
  void Resample(std::span<float> destination);

  // The outputs that use up exactly one block of input.
  size_t ChunkSize() const;

 private:
  class Adapter;
  std::unique_ptr<Adapter> adapter_;
};

}  // namespace quorvelex
