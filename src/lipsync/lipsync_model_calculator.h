#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "kernels/layers/softmax.h"
#include "kernels/lipsync/kernel_table.h"
#include "lipsync/window_vote.h"
#include "quorvelex/cpu_feature_level.h"

namespace quorvelex::quorvel {

// [frame][cepstrum] of the latest hops, row 0 the oldest.
using FeatureWindow = std::array<std::array<float, lipsync::kCepstra>, lipsync::kFeatureFrames>;
using ClassScores = std::array<float, lipsync::kClasses>;
// [row][feature], row 0 the oldest.
using WindowRows = std::array<std::array<float, lipsync::kRowSize>, lipsync::kWindowRows>;

// The lip-sync network: every hop it scores the classes of its feature window and keeps the row
// behind those scores; every 25 hops its window classifier judges the last 100 rows. For one thread
// at a time; only construction allocates.
class LipsyncModelCalculator {
 public:
  virtual ~LipsyncModelCalculator();
  LipsyncModelCalculator(const LipsyncModelCalculator&) = delete;
  LipsyncModelCalculator& operator=(const LipsyncModelCalculator&) = delete;

  // Writes the scores, which sum to 1, and the reported window state.
  virtual void Calculate(const FeatureWindow& features, ClassScores& scores,
                         uint32_t* window_state);

  // The window classifier's probabilities, without a shift: a logit that overflows gives NaN.
  virtual void Classify(const WindowRows& window, WindowProbabilities& probabilities);

 protected:
  // Throws std::bad_alloc.
  explicit LipsyncModelCalculator(const LipsyncKernels& kernels);

 private:
  struct State {
    LipsyncMaps maps;
    Aligned<float, lipsync::kRowSize> temporal;
    Aligned<float, lipsync::kHidden> hidden;
    std::array<std::array<float, lipsync::kRowSize>, lipsync::kRowsPerEvaluation> pending{};
    WindowRows window{};
    LipsyncWindowNorms norms;
  };

  void EvaluateWindow();

  const LipsyncKernels& kernels_;
  const std::unique_ptr<State> state_;
  int pending_count_ = 0;
  WindowVote vote_;
};

// The builds, which differ only in their kernels.
// NOLINTBEGIN(readability-identifier-naming)
class LipsyncModelCalculate_C final : public LipsyncModelCalculator {
 public:
  LipsyncModelCalculate_C() : LipsyncModelCalculator(kLipsyncKernelsPlain) {}
};

class LipsyncModelCalculate_SSE3 final : public LipsyncModelCalculator {
 public:
  LipsyncModelCalculate_SSE3() : LipsyncModelCalculator(kLipsyncKernelsSse3) {}
};

class LipsyncModelCalculate_AVX final : public LipsyncModelCalculator {
 public:
  LipsyncModelCalculate_AVX() : LipsyncModelCalculator(kLipsyncKernelsAvx) {}
};
// NOLINTEND(readability-identifier-naming)

// The AVX build with the AVX or AVX2 bit, else the SSE3 build with the SSE4.1 bit, else the plain
// one. Throws std::bad_alloc.
std::unique_ptr<LipsyncModelCalculator> CreateLipsyncModelCalculator(CpuFeatureLevel level);

}  // namespace quorvelex::quorvel
