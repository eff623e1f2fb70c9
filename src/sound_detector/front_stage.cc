#include "sound_detector/front_stage.h"

#include <utility>

namespace quorvelex {
namespace {

constexpr int kStemRows = FrontStage::kWindowRows / 2;
constexpr int kBlockRows = kStemRows / 2;
constexpr int kLast = kBlockRows;  // the end of a block map's rows

}  // namespace

FrontStage::FrontStage(const SoundNetKernels& kernels, const SoundNetLayers& layers)
    : kernels_(kernels),
      layers_(layers),
      stem_(kStemRows, kBins, layers.stem.shape.out_channels),
      block_a_(kBlockRows, kBins / 2, layers.blocks[0].conv1.shape.out_channels),
      block_b_(kBlockRows, kBins / 2, layers.blocks[1].conv1.shape.out_channels) {}

const CodeMap& FrontStage::Run(const CodeMap& window) {
  if (full_pass_pending_) {
    RunFull(window);
    full_pass_pending_ = false;
  } else {
    Advance(window);
  }
  return block_b_.output;
}

void FrontStage::RunFull(const CodeMap& window) {
  ConvRows(kernels_, layers_.stem, window, 0, kStemRows, stem_);
  RunBlock(kernels_, layers_.blocks[0], stem_, block_a_);
  RunBlock(kernels_, layers_.blocks[1], block_a_.output, block_b_);
}

// Four new frames move the stem's rows up by two and the blocks' by one. A row is computed again
// where it reads the new frames, the bottom padding, or the top padding (which now stands where
// the previous window had real frames); every other row is its predecessor's, moved up. The second
// convolutions and the shortcuts are computed only for the block outputs that are.
void FrontStage::Advance(const CodeMap& window) {
  const SoundBlock& a = layers_.blocks[0];
  const SoundBlock& b = layers_.blocks[1];

  stem_.ShiftUp(kNewRows / 2);
  ConvRows(kernels_, layers_.stem, window, 0, 1, stem_);
  ConvRows(kernels_, layers_.stem, window, kStemRows - 2, kStemRows, stem_);

  block_a_.conv1.ShiftUp(1);
  ConvRows(kernels_, a.conv1, stem_, 0, 1, block_a_.conv1);
  ConvRows(kernels_, a.conv1, stem_, kLast - 1, kLast, block_a_.conv1);
  block_a_.output.ShiftUp(1);
  for (const auto& [first, end] : {std::pair{0, 2}, std::pair{kLast - 2, kLast}}) {
    ConvRows(kernels_, a.conv2, block_a_.conv1, first, end, block_a_.conv2);
    ConvRows(kernels_, a.shortcut, stem_, first, end, block_a_.shortcut);
    JoinRows(kernels_, a, block_a_, first, end);
  }

  block_b_.conv1.ShiftUp(1);
  ConvRows(kernels_, b.conv1, block_a_.output, 0, 3, block_b_.conv1);
  ConvRows(kernels_, b.conv1, block_a_.output, kLast - 3, kLast, block_b_.conv1);
  block_b_.output.ShiftUp(1);
  for (const auto& [first, end] : {std::pair{0, 4}, std::pair{kLast - 4, kLast}}) {
    ConvRows(kernels_, b.conv2, block_b_.conv1, first, end, block_b_.conv2);
    ConvRows(kernels_, b.shortcut, block_a_.output, first, end, block_b_.shortcut);
    JoinRows(kernels_, b, block_b_, first, end);
  }
}

}  // namespace quorvelex
