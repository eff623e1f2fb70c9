// The builds of the lip-sync network. They form the same products from the same weights, and differ
// in vector width and in the order in which they add them. A table is constant, so every network
// keeps the build that it was made with.
#pragma once

#include <array>

#include "kernels/aligned.h"
#include "kernels/lipsync/shapes.h"

namespace quorvelex {

// The frame network's maps, [channel][position].
struct LipsyncMaps {
  Aligned<float, lipsync::kSequence> sequence;  // the frames after the frame layer, end to end
  Aligned<float, lipsync::kMapSize> stem;
  // Within a block: its pooled input, two maps in turn, and the map that conv C is added to.
  Aligned<float, lipsync::kMapSize> pool;
  Aligned<float, lipsync::kMapSize> a;
  Aligned<float, lipsync::kMapSize> b;
  Aligned<float, lipsync::kMapSize> q;
  // The blocks' outputs, each the next one's input.
  std::array<Aligned<float, lipsync::kMapSize>, 2> x;
};

// The roots of the window classifier's batch norms, taken once.
struct LipsyncWindowNorms {
  LipsyncWindowNorms();

  std::array<float, lipsync::kRowSize> deviation1;
  std::array<float, lipsync::kHidden> deviation2;
};

struct LipsyncKernels {
  // [kFeatureFrames][kCepstra] features to one row of kRowSize.
  void (*FrameNetwork)(const float* features, LipsyncMaps& maps, float* row);
  // One row to kClasses logits.
  void (*OutputDense)(const float* row, float* logits);
  // [kWindowRows][kRowSize] to kWindowClasses logits, through kRowSize temporal sums and kHidden
  // hidden values.
  void (*ClassifyWindow)(const float* window, const LipsyncWindowNorms& norms, float* temporal,
                         float* hidden, float* logits);
};

extern const LipsyncKernels kLipsyncKernelsPlain;
extern const LipsyncKernels kLipsyncKernelsSse3;
extern const LipsyncKernels kLipsyncKernelsAvx;

}  // namespace quorvelex
