#pragma once

#include "kernels/sound_detector/kernel_table.h"
#include "sound_detector/block_maps.h"
#include "sound_detector/code_map.h"
#include "sound_detector/sound_net_layers.h"

namespace quorvelex {

// The stem and the first two blocks, over the window's codes, [64][80].
//
// The first call computes every row. Each later call must get the previous window moved up by
// four frames: the maps are kept from call to call, and only the rows that see the four new frames
// or the edges of a map are computed again. The result is the same, byte for byte.
class FrontStage {
 public:
  static constexpr int kWindowRows = 64;
  static constexpr int kBins = 80;
  static constexpr int kNewRows = 4;

  FrontStage(const SoundNetKernels& kernels, const SoundNetLayers& layers);

  // Returns block B's output, [16][40][16].
  const CodeMap& Run(const CodeMap& window);

  // Block B's output of the latest call.
  const CodeMap& output() const { return block_b_.output; }
  bool full_pass_pending() const { return full_pass_pending_; }

 private:
  void RunFull(const CodeMap& window);
  void Advance(const CodeMap& window);

  const SoundNetKernels& kernels_;
  const SoundNetLayers& layers_;
  bool full_pass_pending_ = true;
  CodeMap stem_;
  BlockMaps block_a_;
  BlockMaps block_b_;
};

}  // namespace quorvelex
