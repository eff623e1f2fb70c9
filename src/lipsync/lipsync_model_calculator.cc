/*
 * Each hop's features become one row, which the output layer scores at once and which then joins
 * the pending rows. When a full batch is pending, the next call moves it into the long window,
 * classifies that and lets the vote update the reported state. Between evaluations the vote's last
 * state is reported again.
 */
#include "lipsync/lipsync_model_calculator.h"

#include <algorithm>

#include "common_audio/sliding_window.h"
#include "platform/cpu_features.h"

namespace quorvelex::quorvel {
namespace {

using lipsync::kRowsPerEvaluation;

}  // namespace

// The kernel table is kept by reference, so it must outlive the calculator.
LipsyncModelCalculator::LipsyncModelCalculator(const LipsyncKernels& kernels)
    : kernels_(kernels), state_(std::make_unique<State>()) {}

LipsyncModelCalculator::~LipsyncModelCalculator() = default;

void LipsyncModelCalculator::Calculate(const FeatureWindow& features, ClassScores& scores,
                                       uint32_t* window_state) {
  Aligned<float, lipsync::kRowSize> row;
  kernels_.FrameNetwork(features.front().data(), state_->maps, row.data());
  // Calls 1 to 25 fill the pending rows and call 26 evaluates them before storing its own. Storing
  // first would write past the end of the array.
  if (pending_count_ == kRowsPerEvaluation) EvaluateWindow();
  *window_state = vote_.reported();
  std::copy(row.begin(), row.end(), state_->pending[pending_count_++].begin());

  std::array<float, lipsync::kClasses> logits;
  kernels_.OutputDense(row.data(), logits.data());
  Softmax(logits, scores, SoftmaxShift::kWhereNeeded);
}

void LipsyncModelCalculator::Classify(const WindowRows& window,
                                      WindowProbabilities& probabilities) {
  std::array<float, lipsync::kWindowClasses> logits;
  kernels_.ClassifyWindow(window.front().data(), state_->norms, state_->temporal.data(),
                          state_->hidden.data(), logits.data());
  // Without a shift, as the window classifier has always been judged.
  Softmax(logits, probabilities, SoftmaxShift::kNever);
}

// The oldest pending rows' worth of the window makes way for them.
void LipsyncModelCalculator::EvaluateWindow() {
  WindowRows& window = state_->window;
  // The window starts as zeros, so the first evaluation judges 75 zero rows and 25 real ones; the
  // fourth is the first with none left.
  std::ranges::copy(state_->pending, Slide(std::span(window), kRowsPerEvaluation).begin());
  WindowProbabilities probabilities = {};
  Classify(window, probabilities);
  vote_.Evaluate(probabilities);
  pending_count_ = 0;
}

std::unique_ptr<LipsyncModelCalculator> CreateLipsyncModelCalculator(CpuFeatureLevel level) {
  // Tested from the widest kernels down, since a level with both the AVX and SSE4.1 bits would
  // otherwise get the SSE3 build.
  if (HasFeature(level, CpuFeatureBit::Avx2) || HasFeature(level, CpuFeatureBit::Avx)) {
    return std::make_unique<LipsyncModelCalculate_AVX>();
  }
  if (HasFeature(level, CpuFeatureBit::Sse41))
    return std::make_unique<LipsyncModelCalculate_SSE3>();
  return std::make_unique<LipsyncModelCalculate_C>();
}

}  // namespace quorvelex::quorvel
