/*
 * Runs the classifier network on one window of features and yields raw logits. InitModel binds the
 * weights and allocates the buffers; after that RunModel quantises the window, passes it through
 * three integer convolutions, and does the rest in floating point. With kernels that stream, the
 * first two convolutions' outputs are kept from run to run, so the window must move by exactly
 * kClassifierStep rows between runs, or ResetState must come first. One object therefore serves
 * one stream, and its runs must not overlap.
 */
#include "classifier/classifier_backend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvelex {
namespace {

constexpr int kDenseOutputs = 100;
constexpr int kStates = kClassifierConv3.out_channels * kClassifierUnits;
constexpr float kNormEpsilon = 1e-5f;

// Moves each channel's rows up by kClassifierStep, for the rows that a streaming run keeps.
template <ClassifierConvShape kShape>
void ShiftRows(int16_t* out) {
  constexpr int kRows = kShape.out_rows();
  constexpr int kColumns = kShape.out_columns();
  constexpr int kKept = (kRows - kClassifierStep) * kColumns;
  for (int c = 0; c < kShape.out_channels; ++c) {
    int16_t* plane = out + c * kRows * kColumns;
    // The source and target may overlap, hence memmove. The last kClassifierStep rows still hold
    // old values afterwards, until the convolution writes them.
    std::memmove(plane, plane + kClassifierStep * kColumns, kKept * sizeof(int16_t));
  }
}

}  // namespace

bool ClassifierBackend::InitModel(uint32_t index) {
  if (model_ != nullptr) return true;
  const ClassifierModel* model = FindClassifierModel(index);
  if (model == nullptr) return false;

  // Everything that can throw is built in locals and moved into the members at the end. A failed
  // allocation thus leaves model_ null, and a later call can try again.
  auto buffers = std::make_unique<Buffers>();
  std::vector<ClassifierConvLayer> layers;
  layers.reserve(3);
  const std::array shapes = {kClassifierConv1, kClassifierConv2, kClassifierConv3};
  float scale = *model->input_scale;
  auto zero_point = static_cast<int32_t>(*model->input_zero_point);
  for (int i = 0; i < 3; ++i) {
    const ClassifierModel::Conv& conv = model->convs[i];
    layers.emplace_back(ClassifierConvWeights{conv.weights, conv.bias, scale, zero_point,
                                              *conv.weight_scale, *conv.output_scale},
                        shapes[i]);
    // Each layer reads the codes of the one before, so its input scale is that layer's output
    // scale. Only the features have a zero point. After the loop, scale is the last convolution's.
    scale = *conv.output_scale;
    zero_point = 0;
  }
  std::vector<float> roots(kDenseOutputs);
  for (int j = 0; j < kDenseOutputs; ++j)
    roots[j] = std::sqrt(model->norm.variance[j] + kNormEpsilon);

  input_scale_ = *model->input_scale;
  input_zero_point_ = static_cast<int32_t>(*model->input_zero_point);
  output_scale_ = scale;
  layers_ = std::move(layers);
  norm_roots_ = std::move(roots);
  buffers_ = std::move(buffers);
  model_ = model;
  ResetState();
  return true;
}

void ClassifierBackend::ResetState() {
  // There are no buffers before a model is bound.
  if (buffers_) *buffers_ = {};
  full_pass_ = true;
}

void ClassifierBackend::RunConv(const ClassifierWindow& window,
                                std::span<float, kClassifierConvOutputs> out) {
  Buffers& b = *buffers_;
  kernels_.QuantiseFeatures(window.data(), input_scale_, input_zero_point_, b.codes.data());
  int first1 = 0;
  int first2 = 0;
  // Rows computed last time are still right, but now lie kClassifierStep rows higher. Both shifts
  // come before the convolutions, because Conv2 reads kept rows of conv1 as well as new ones.
  if (!full_pass_) {
    first1 = kClassifierConv1.out_rows() - kClassifierStep;
    first2 = kClassifierConv2.out_rows() - kClassifierStep;
    ShiftRows<kClassifierConv1>(b.conv1.data());
    ShiftRows<kClassifierConv2>(b.conv2.data());
  }
  kernels_.Conv1(b.codes.data(), layers_[0], first1, kClassifierConv1.out_rows(), b.conv1.data());
  kernels_.Conv2(b.conv1.data(), layers_[1], first2, kClassifierConv2.out_rows(), b.conv2.data());
  kernels_.Conv3(b.conv2.data(), layers_[2], 0, kClassifierConv3.out_rows(), b.conv3.data());
  // After one full pass, kernels that stream go on with partial ones; the others compute every row
  // each time.
  full_pass_ = !kernels_.streams;
  for (int i = 0; i < kClassifierConvOutputs; ++i) {
    out[i] = static_cast<float>(b.conv3[i]) * output_scale_;
  }
}

void ClassifierBackend::RunModel(const ClassifierWindow& window,
                                 std::span<float, kMaxClassifierLogits> logits) {
  const ClassifierModel& model = *model_;
  std::span<float, kClassifierConvOutputs> values(buffers_->values);
  RunConv(window, values);

  constexpr int kSteps = kClassifierConv3.out_rows();
  constexpr int kChannelValues = kSteps * kClassifierUnits;
  // The states start from zero in each run, since the window already holds the whole stretch of
  // time. The channels share the cell's weights but each has its own state.
  std::array<float, kStates> states{};
  for (int k = 0; k < kClassifierConv3.out_channels; ++k) {
    float* state = states.data() + k * kClassifierUnits;
    for (int t = 0; t < kSteps; ++t) {
      kernels_.GruCell(values.data() + k * kChannelValues + t * kClassifierUnits, state, model.gru);
    }
  }

  std::array<float, kDenseOutputs + kClassifierBands> head;
  for (int j = 0; j < kDenseOutputs; ++j) {
    float y = model.dense.bias[j];
    for (int i = 0; i < kStates; ++i) y += model.dense.weights[j * kStates + i] * states[i];
    // Batch norm with stored statistics, then a clamp at zero. For y = 3, mean 1, gamma 2, root 2
    // and beta -3, the result is 2 * 2 / 2 - 3 = -1, and the head gets 0.
    y = ((y - model.norm.mean[j]) * model.norm.gamma[j]) / norm_roots_[j] + model.norm.beta[j];
    head[j] = std::max(y, 0.0f);
  }
  const float* newest = window.data() + (kClassifierFrames - 1) * kClassifierBands;
  for (int band = 0; band < kClassifierBands; ++band) {
    // The features are normalised, so a band below its mean is negative and reaches the head as 0.
    head[kDenseOutputs + band] = std::max(newest[band], 0.0f);
  }
  for (int m = 0; m < model.logits; ++m) {
    float sum = model.output.bias[m];
    const float* row = model.output.weights + m * static_cast<int>(head.size());
    for (size_t i = 0; i < head.size(); ++i) sum += head[i] * row[i];
    logits[m] = sum;
  }
}

}  // namespace quorvelex
